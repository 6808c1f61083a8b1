// Where the tool writes and what it stores: outputs refused before any work
// (a missing folder, the project or its files by any name, an existing file
// without -y), and paths from the command line made relative to the project.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/tools/ToolHarness.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"

namespace seix {
namespace {

using seixtest::Exists;
using seixtest::MakeTempFolder;
using seixtest::Shell;
using seixtest::WriteFile;

// Gives each test a new folder with a project, one media file, an older output, a folder named
// like a movie, and two more names for the media file.
class OutputPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder();
    ASSERT_FALSE(dir_.empty());
    Shell("mkdir -p " + seixtest::Q(dir_ + "/media") + " && mkdir " + seixtest::Q(dir_ + "/folder.mp4"));
    WriteFile(dir_ + "/p.seix", "<seix/>");
    WriteFile(dir_ + "/media/a.mkv", "media");
    WriteFile(dir_ + "/old.mp4", "old");
    // A symlink's target is read from the link's own folder, so this one leads to media/a.mkv
    // inside dir_.
    ASSERT_EQ(symlink("media/a.mkv", (dir_ + "/link.mkv").c_str()), 0);
    // A hard link has no target to resolve: only comparing the files themselves shows that it is
    // the same media.
    ASSERT_EQ(link((dir_ + "/media/a.mkv").c_str(), (dir_ + "/hard.mkv").c_str()), 0);
  }
  void TearDown() override { Shell("rm -rf " + seixtest::Q(dir_)); }
  std::string dir_;
};

// Nearly every refusal is tried with overwrite true, so it must come from the rule in question and
// not from the file merely existing. The exception is old.mp4, refused without overwrite and
// accepted with it.
TEST_F(OutputPaths, RefusesWhatWouldLoseAFile) {
  const std::vector<KeptFile> kept = {{dir_ + "/p.seix", "the project"}, {dir_ + "/media/a.mkv", "the media of item 0"},
                                      {dir_ + "/media/gone.mkv", "the media of item 1"}};
  const struct {
    std::string out;
    bool overwrite;
    const char* refusal;  // null = accepted
  } cases[] = {
      {dir_ + "/new.mp4", false, nullptr},
      {dir_ + "/old.mp4", true, nullptr},
      {dir_ + "/old.mp4", false, "exists; give -y (--overwrite) to replace it"},
      {dir_ + "/p.seix", true, "it is the project"},
      {dir_ + "/media/../p.seix", true, "it is the project"},
      {dir_ + "/link.mkv", true, "it is the media of item 0"},
      {dir_ + "/hard.mkv", true, "it is the media of item 0"},
      {dir_ + "/media/gone.mkv", true, "it is the media of item 1"},  // named, though missing
      {dir_ + "/nodir/x.mp4", true, "the folder"},
      {dir_ + "/p.seix/x.mp4", true, "is not a folder"},
      {dir_ + "/folder.mp4", true, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(CheckOutput(c.out, c.overwrite, kept));
      continue;
    }
    try {
      CheckOutput(c.out, c.overwrite, kept);
      // Reached only when CheckOutput returned without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

// The target does not exist when OutputFile is made and appears before Commit, so a check at the
// start alone would not protect it.
TEST_F(OutputPaths, ACommitWithoutOverwriteLeavesAFileThatAppearedMeanwhile) {
  {
    // The inner scope matters: the folder is listed after the object is destroyed, when its
    // temporary file must be gone too.
    OutputFile file(dir_ + "/late.mp4", false);
    WriteFile(file.temporary(), "new");
    WriteFile(dir_ + "/late.mp4", "someone else's");
    EXPECT_THROW(file.Commit(), ToolError);
  }
  EXPECT_EQ(seixtest::ReadFile(dir_ + "/late.mp4"), "someone else's");
  for (const std::string& n : seixtest::ListFolder(dir_)) EXPECT_EQ(n.find(".part-"), std::string::npos) << n;
  {
    OutputFile file(dir_ + "/late.mp4", true);
    WriteFile(file.temporary(), "new");
    file.Commit();
  }
  EXPECT_EQ(seixtest::ReadFile(dir_ + "/late.mp4"), "new");
}

// Paths are given from the caller's folder and stored from the project's folder, here its
// subfolder q. So other/b.mkv becomes ../other/b.mkv, while absolute paths and http addresses stay
// as they are.
TEST(ProjectPaths, SourcesFromTheCallersFolderAreStoredFromTheProjects) {
  const std::string here = CallerFolder();
  const std::string project = here + "/q";
  const struct {
    const char* given;
    std::string stored;
  } cases[] = {
      {"q/media/a.mkv", "media/a.mkv"},
      {"./q/media/../media/a.mkv", "media/a.mkv"},
      {"q/media/a.mkv?astreamid=1&x=a/b", "media/a.mkv?astreamid=1&x=a/b"},
      {"other/b.mkv", "../other/b.mkv"},
      {"q/missing.mkv", "missing.mkv"},  // missing or not, the path means the same file
      {"file://q/a.mkv", "file://a.mkv"},
      {"wav://q/a.wav", "wav://a.wav"},  // an importer folded in as the prefix
      {"/abs/a.mkv", "/abs/a.mkv"},
      {"http://host/q/a.mkv", "http://host/q/a.mkv"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(SourceForProject(c.given, project), c.stored);
  }
  // The part after the question mark and the importer prefix are dropped to get a file name; a
  // network address has no local file and gives an empty string.
  EXPECT_EQ(LocalFileOf("media/a.mkv?vstreamid=-1", "/p"), "/p/media/a.mkv");
  EXPECT_EQ(LocalFileOf("wav://a.wav", "/p"), "/p/a.wav");
  EXPECT_EQ(LocalFileOf("http://h/a.wav", "/p"), "");
  // The caller's folder stays what it was when seix started.
  const std::string before = CallerFolder();
  // Leaves the folder to show that relative paths still resolve from the one remembered.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(AbsolutePath("q/a.mkv"), before + "/q/a.mkv");
  EXPECT_EQ(SourceForProject("q/media/a.mkv", project), "media/a.mkv");
  // Put back because the working folder belongs to the whole process and later tests would inherit
  // it.
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
}  // namespace seix
