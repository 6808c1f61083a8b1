// Saving through the module when the file system refuses or the process
// dies: the previous file stays byte for byte what it was (or becomes
// exactly the new content), and a save that failed leaves no temporary
// file behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/AVBased.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"

namespace {

using AVBased::IAVImporter;
using AVBased::ISimpleEditTimeLine;

constexpr int32_t kCantSave = 10021013;
// Name the writer gives the stand-in it renames over the target.
constexpr char kTemporaryPrefix[] = ".seix-save-";

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(kTemporaryPrefix, 0) == 0) names.push_back(name);
  }
  closedir(dir);
  return names;
}

struct ImporterRelease {
  void operator()(IAVImporter* importer) const { importer->Release(); }
};
using ImporterPtr = std::unique_ptr<IAVImporter, ImporterRelease>;

// A timeline of `items` items with long sources, so that its file is large.
void Fill(ISimpleEditTimeLine* timeline, int32_t items, const std::string& tag) {
  const std::string padding(200, 'p');
  for (int32_t i = 0; i < items; ++i) {
    const std::string source = "/media/" + tag + "-" + std::to_string(i) + "-" + padding + ".mp4";
    ASSERT_GE(timeline->InsertItem(-1, source.c_str(), "", i, 1000 + i), 0);
  }
}

class SaveFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/seix-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    importer_.reset(testhost::ModuleCreateImporter()(&host_));
    ASSERT_NE(importer_, nullptr);
    timeline_ = testhost::TimelineOf(importer_.get());
  }
  void TearDown() override {
    importer_.reset();
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // A small tmpfs over the folder; false (with a reason) when this process may not mount.
  bool MountTmpfs(const char* options, std::string* why) {
    if (geteuid() != 0) {
      *why = "mounting a small tmpfs needs root";
      return false;
    }
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, options) != 0) {
      *why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  // Saves the timeline; the thread's error afterwards (the slot answers true either way).
  // The thread's error after a save, and in `reason` the errno it left.
  testhost::ThreadError Save(const std::string& path, int* reason = nullptr) {
    testhost::ClearError();
    errno = 0;
    EXPECT_TRUE(timeline_->Save(path.c_str()));
    if (reason != nullptr) *reason = errno;
    return testhost::LastError();
  }

  testhost::ScriptedHost host_;
  ImporterPtr importer_;
  ISimpleEditTimeLine* timeline_ = nullptr;
  std::string folder_;
  bool mounted_ = false;
};

TEST_F(SaveFailureTest, AFullFileSystemKeepsThePreviousFileAndLeavesNoTemporary) {
  std::string why;
  if (!MountTmpfs("size=64k", &why)) GTEST_SKIP() << why;
  const std::string path = folder_ + "/project.seix";
  Fill(timeline_, 2, "old");
  ASSERT_EQ(Save(path).code, 0);
  const std::string previous = ReadWhole(path);
  ASSERT_FALSE(previous.empty());

  // About 250 bytes an item: far more than the space left.
  Fill(timeline_, 400, "new");
  int reason = 0;
  const testhost::ThreadError error = Save(path, &reason);
  EXPECT_EQ(error.code, kCantSave);
  EXPECT_EQ(error.message, "Can't save to file");
  EXPECT_EQ(reason, ENOSPC) << std::strerror(reason);
  EXPECT_EQ(ReadWhole(path), previous);
  EXPECT_TRUE(Temporaries(folder_).empty());

  // The timeline is intact: once it fits, it saves.
  for (int32_t i = timeline_->GetItemCount() - 1; i >= 10; --i) ASSERT_TRUE(timeline_->RemoveItem(i));
  EXPECT_EQ(Save(path).code, 0) << testhost::LastError().message;
  EXPECT_NE(ReadWhole(path), previous);
  EXPECT_NE(ReadWhole(path).find("new-7-"), std::string::npos);
  EXPECT_EQ(ReadWhole(path).find("new-8-"), std::string::npos);
  EXPECT_TRUE(Temporaries(folder_).empty());
}

TEST_F(SaveFailureTest, AFolderThatCannotBeWrittenKeepsThePreviousFile) {
  const std::string path = folder_ + "/project.seix";
  const bool as_root = geteuid() == 0;
  std::string why;
  // Root passes over permission bits: a read-only file system refuses it too.
  if (as_root && !MountTmpfs("size=1m", &why)) GTEST_SKIP() << why;
  Fill(timeline_, 3, "old");
  ASSERT_EQ(Save(path).code, 0);
  const std::string previous = ReadWhole(path);
  if (as_root) {
    ASSERT_EQ(mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  }
  Fill(timeline_, 3, "new");
  for (const std::string& target : {path, folder_ + "/other.seix"}) {
    SCOPED_TRACE(target);
    int reason = 0;
    const testhost::ThreadError error = Save(target, &reason);
    EXPECT_EQ(error.code, kCantSave);
    EXPECT_EQ(error.message, "Can't save to file");
    EXPECT_EQ(reason, as_root ? EROFS : EACCES) << std::strerror(reason);
  }
  EXPECT_EQ(ReadWhole(path), previous);
  EXPECT_TRUE(Temporaries(folder_).empty());
  EXPECT_NE(access((folder_ + "/other.seix").c_str(), F_OK), 0);

  if (as_root) {
    ASSERT_EQ(mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  }
  EXPECT_EQ(Save(path).code, 0);
  EXPECT_NE(ReadWhole(path), previous);
}

// A child loads a project and saves it over and over, alternating two
// versions, until it is killed at a random moment.
[[noreturn]] void SaveUntilKilled(const std::string& source, const std::string& target) {
  testhost::ScriptedHost host;
  IAVImporter* importer = testhost::ModuleCreateImporter()(&host);
  if (importer == nullptr) _exit(2);
  ISimpleEditTimeLine* timeline = testhost::TimelineOf(importer);
  timeline->Load(source.c_str());
  if (testhost::LastError().code != 0) _exit(3);
  for (uint64_t n = 0;; ++n) {
    if (n % 2 == 0) {
      timeline->InsertItem(-1, "/media/extra.mp4", "", 0, 500);
    } else {
      timeline->RemoveItem(timeline->GetItemCount() - 1);
    }
    timeline->Save(target.c_str());
  }
}

TEST_F(SaveFailureTest, ASaveKilledAtRandomMomentsLeavesAWholeFile) {
  const std::string source = folder_ + "/source.seix";
  const std::string target = folder_ + "/target.seix";
  Fill(timeline_, 300, "big");
  ASSERT_EQ(Save(source).code, 0);
  const std::string original = ReadWhole(source);
  ASSERT_TRUE(timeline_->InsertItem(-1, "/media/extra.mp4", "", 0, 500) >= 0);
  ASSERT_EQ(Save(folder_ + "/with-extra.seix").code, 0);
  const std::string with_extra = ReadWhole(folder_ + "/with-extra.seix");
  const std::set<std::string> whole = {original, with_extra};
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(std::remove((folder_ + "/with-extra.seix").c_str()), 0);
  WriteWhole(target, original);

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 60000);
  constexpr int kKills = 120;
  int changed = 0;
  std::string before = ReadWhole(target);
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) SaveUntilKilled(source, target);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    const std::string now = ReadWhole(target);
    ASSERT_EQ(whole.count(now), 1u) << "kill " << kill_number << " left " << now.size() << " bytes";
    if (now != before) ++changed;
    before = now;
  }
  // The kills fell both between saves and inside them.
  EXPECT_GT(changed, 0);
  const size_t left = Temporaries(folder_).size();
  std::printf("[ figures  ] %d kills, the file changed %d times, %zu temporaries (%s*) left by killed saves\n",
              kKills, changed, left, kTemporaryPrefix);

  // A later save still works and leaves no temporary of its own.
  EXPECT_EQ(Save(target).code, 0);
  EXPECT_EQ(ReadWhole(target), with_extra);
  EXPECT_EQ(Temporaries(folder_).size(), left);
}

}  // namespace
