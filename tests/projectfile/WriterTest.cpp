// Writing seix documents: the exact text, round trips, and saves that fail
// without harming the file that was there.
#include <sys/mount.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plugin/ErrorCodes.h"
#include "projectfile/FileReplace.h"
#include "projectfile/ProjectReader.h"
#include "projectfile/ProjectWriter.h"
#include "tests/projectfile/ProjectFileFixture.h"

namespace projectfiletest {
namespace {

using namespace AVBased;

// The exact text of a timeline left at its defaults. With no items the element closes itself.
// Other tests compare whole files with it, so a changed default or attribute has to be changed
// here as well.
constexpr char kEmptyTimeline[] =
    "<seix>\n"
    "    <timeline replace_audio_loop=\"0\" mode=\"0\" width=\"0\" height=\"0\" fps=\"0.000000\" pix_fmt=\"-1\" "
    "samplerate=\"0\" channels=\"0\" littlendian=\"1\" sampleformat=\"0\" replace_audio_source=\"\" "
    "replace_audio_importer=\"\" />\n"
    "</seix>\n";

// Gives the timeline two items: one with most settings moved off their defaults, so that a lost or
// swapped attribute shows in the text, and one left untouched, which shows what is written for
// defaults.
void Fill(CSimpleEditTimeLine& timeline) {
  timeline.mode = 1;
  timeline.width = 65535;
  timeline.height = 480;
  timeline.fps = 29.97;
  timeline.pix_fmt = 30;
  timeline.samplerate = 44100;
  timeline.channels = 2;
  timeline.littlendian = false;
  timeline.sampleformat = 3;
  timeline.replace_audio_source = "t.wav";
  timeline.replace_audio_importer = "ti";
  timeline.replace_audio_loop = true;
  auto item = std::make_unique<TimelineItem>();
  // Holds all five characters that XML escapes, besides backslashes, which must pass unchanged.
  item->source = "D:\\clips\\a&b <\"'>.avi";
  item->replace_audio_source = "r.wav";
  item->trim_start = 1000;
  item->crop_left = 1;
  item->crop_top = 2;
  item->crop_right = 3;
  item->crop_bottom = 65535;
  item->source_importer = "si";
  item->replace_audio_importer = "ri";
  item->replace_audio_loop = true;
  item->deinterlace = 1;
  item->sound_scale = 0.5;
  item->audio_fadein = 500;
  item->org.org_width = 720;
  item->org.org_height = 576;
  // The expected text shows the packing: 25 in the upper 32 bits and 1 in the lower, 25 *
  // 4294967296 + 1 = 107374182401, printed as a decimal fraction like the other floating-point
  // settings.
  item->org.org_framerate = PackFrameRate(25, 1);
  // Neither length nor unusable appears in the expected text; they are set to show that the writer
  // leaves them out.
  item->length = 1234;
  item->unusable = true;
  // Keeps the default start and duration, and is then written with its name alone; the timed
  // effect below gets both attributes.
  VideoEffect plain;
  plain.name = "Plain";
  VideoEffect timed;
  timed.name = "Timed";
  timed.start = 10;
  timed.duration = 2000;
  // Added out of order on purpose: the text must list them as Alpha, beta, zeta, whatever the
  // order of insertion.
  AddParam(timed.params, "zeta", "1");
  AddParam(timed.params, "Alpha", "2");
  AddParam(timed.params, "beta", "3");
  item->video_effects = {plain, timed};
  // Sets only the source. A watermark still writes all its attributes, defaults included, and an
  // empty video_effects element, whereas an item without effects writes no such element.
  Watermark bare;
  bare.source = "logo.png";
  Watermark full;
  full.source = "X://net://s/a.png";
  full.text = "hi";
  full.loop = false;
  full.x = -10;
  WatermarkEffect effect;
  effect.name = "Fade";
  effect.start = 0;
  effect.duration = -1;
  AddParam(effect.params, "p", "v");
  full.video_effects = {effect};
  item->watermarks = {bare, full};
  timeline.items.push_back(std::move(item));
  timeline.items.push_back(std::make_unique<TimelineItem>());
}

using WriterTest = ProjectFileTest;

TEST_F(WriterTest, AnEmptyTimelineIsOneElementWithItsTwelveAttributes) {
  EXPECT_EQ(PrintProject(timeline_), kEmptyTimeline);
}

TEST_F(WriterTest, EverySettingInItsPlaceAndFormat) {
  Fill(timeline_);
  // The second item at the end shows which attributes depend on their value: sound_scale,
  // audio_fadein and the org_ group are absent there, while the trim and crop values are written
  // even at their defaults.
  const std::string expected =
      "<seix>\n"
      "    <timeline replace_audio_loop=\"1\" mode=\"1\" width=\"65535\" height=\"480\" fps=\"29.970000\" "
      "pix_fmt=\"30\" samplerate=\"44100\" channels=\"2\" littlendian=\"0\" sampleformat=\"3\" "
      "replace_audio_source=\"t.wav\" replace_audio_importer=\"ti\">\n"
      // A value holding a double quotation mark is enclosed in single ones.
      "        <item source='D:\\clips\\a&amp;b &lt;&quot;&apos;&gt;.avi' replace_audio_source=\"r.wav\" "
      "trim_start=\"1000\" trim_end=\"-1\" crop_left=\"1\" crop_top=\"2\" crop_right=\"3\" crop_bottom=\"65535\" "
      "source_importer=\"si\" replace_audio_importer=\"ri\" replace_audio_loop=\"1\" deinterlace=\"1\" "
      "sound_scale=\"0.500000\" audio_fadein=\"500\" org_width=\"720\" org_height=\"576\" "
      "org_framerate=\"107374182401.000000\">\n"
      "            <video_effects>\n"
      "                <effect name=\"Plain\" />\n"
      "                <effect name=\"Timed\" start=\"10\" duration=\"2000\">\n"
      "                    <param name=\"Alpha\" value=\"2\" />\n"
      "                    <param name=\"beta\" value=\"3\" />\n"
      "                    <param name=\"zeta\" value=\"1\" />\n"
      "                </effect>\n"
      "            </video_effects>\n"
      "            <watermarks>\n"
      "                <watermark source=\"logo.png\" text=\"\" loop=\"1\" start=\"0\" duration=\"-2\" "
      "watermark_item_offset=\"0\" width=\"65535\" height=\"65535\" x=\"0\" y=\"0\" xAlign=\"0\" yAlign=\"3\" "
      "zIndex=\"-1\">\n"
      "                    <video_effects />\n"
      "                </watermark>\n"
      "                <watermark source=\"X://net://s/a.png\" text=\"hi\" loop=\"0\" start=\"0\" duration=\"-2\" "
      "watermark_item_offset=\"0\" width=\"65535\" height=\"65535\" x=\"-10\" y=\"0\" xAlign=\"0\" yAlign=\"3\" "
      "zIndex=\"-1\">\n"
      "                    <video_effects>\n"
      "                        <effect name=\"Fade\" start=\"0\" duration=\"-1\">\n"
      "                            <param name=\"p\" value=\"v\" />\n"
      "                        </effect>\n"
      "                    </video_effects>\n"
      "                </watermark>\n"
      "            </watermarks>\n"
      "        </item>\n"
      "        <item source=\"\" replace_audio_source=\"\" trim_start=\"0\" trim_end=\"-1\" crop_left=\"0\" "
      "crop_top=\"0\" crop_right=\"0\" crop_bottom=\"0\" source_importer=\"\" replace_audio_importer=\"\" "
      "replace_audio_loop=\"0\" deinterlace=\"0\" />\n"
      "    </timeline>\n"
      "</seix>\n";
  EXPECT_EQ(PrintProject(timeline_), expected);
}

// Parses the printed text with TinyXML and lets the library save it again. Equal bytes mean that
// indentation, choice of quotes and escaping all follow the library's own format.
TEST_F(WriterTest, TheTextIsWhatTinyXmlSavesForTheSameDocument) {
  Fill(timeline_);
  const std::string printed = PrintProject(timeline_);
  TiXmlDocument document;
  document.Parse(printed.c_str());
  ASSERT_FALSE(document.Error());
  ASSERT_TRUE(document.SaveFile(PathOf("tinyxml.seix").c_str()));
  EXPECT_EQ(ReadBytes(PathOf("tinyxml.seix")), printed);
}

TEST_F(WriterTest, SaveLoadSaveGivesTheSameBytes) {
  Fill(timeline_);
  timeline_.items[0]->org.org_samplerate = 1;  // nothing is probed
  // Both items need the original clip's properties filled in, otherwise loading could turn to the
  // host to open their sources; the last check of the test counts on no such open.
  timeline_.items[1]->org = timeline_.items[0]->org;
  ASSERT_TRUE(timeline_.Save(PathOf("first.seix").c_str()));
  ASSERT_EQ(testhost::LastError().code, 0);
  const std::string first = ReadBytes(PathOf("first.seix"));
  EXPECT_EQ(first, PrintProject(timeline_));
  // A fresh timeline starts from defaults, so the values checked below can only have come from the
  // file.
  CSimpleEditTimeLine loaded(&host_);
  ASSERT_TRUE(loaded.Load(PathOf("first.seix").c_str()));
  ASSERT_EQ(testhost::LastError().code, 0);
  ASSERT_EQ(loaded.items.size(), 2u);
  EXPECT_EQ(loaded.items[0]->source, timeline_.items[0]->source);
  EXPECT_EQ(loaded.items[0]->watermarks.size(), 2u);
  EXPECT_EQ(loaded.items[0]->video_effects[1].params.size(), 3u);
  EXPECT_DOUBLE_EQ(loaded.fps, 29.97);
  EXPECT_FALSE(loaded.littlendian);
  ASSERT_TRUE(loaded.Save(PathOf("second.seix").c_str()));
  EXPECT_EQ(ReadBytes(PathOf("second.seix")), first);
  // Neither saving nor loading asked the host to open a clip.
  EXPECT_TRUE(host_.opens.empty());
}

// The folder holds only the names given.
void ExpectFolderHolds(const std::filesystem::path& folder, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so both lists are sorted before they are compared. A
  // leftover working file shows up as an extra name.
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(found, names);
}

TEST_F(WriterTest, SavingIntoAMissingFolderFailsAndChangesNothing) {
  Fill(timeline_);
  const std::string before = PrintProject(timeline_);
  // The message is the fixed one; errno is left as the system's reason.
  const struct {
    std::string path;
    int reason;
  } cases[] = {
      {PathOf("no/such/folder.seix"), ENOENT},
      {folder_.string(), EISDIR},
      {std::string(), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testhost::ClearError();
    // Cleared so that a reason left by the previous row cannot satisfy this one.
    errno = 0;
    // Save returns true here although nothing was written. The failure is visible only in the
    // host's last error, so a caller must not take the return value as proof of a saved file.
    EXPECT_TRUE(timeline_.Save(c.path.c_str()));
    // Copied at once, because the calls made by the checks below may change errno.
    const int reason = errno;
    EXPECT_EQ(testhost::LastError().code, kErrCantSave);
    EXPECT_EQ(testhost::LastError().message, "Can't save to file");
    EXPECT_EQ(reason, c.reason) << std::strerror(reason);
  }
  EXPECT_EQ(PrintProject(timeline_), before);
  // The length is not part of the printed text, so the comparison above would miss a change to it.
  EXPECT_EQ(timeline_.items[0]->length, 1234);
  testhost::ClearError();
  // The same timeline must still save normally after the failures, with the same bytes as before
  // them.
  ASSERT_TRUE(timeline_.Save(PathOf("elsewhere.seix").c_str()));
  EXPECT_EQ(testhost::LastError().code, 0);
  EXPECT_EQ(ReadBytes(PathOf("elsewhere.seix")), before);
  testhost::ClearError();
  EXPECT_TRUE(timeline_.Save(nullptr));
  EXPECT_EQ(testhost::LastError().code, kErrBadPointer);
}

// Fails the chosen call; all others are the system's.
struct Failing {
  // Zero never fails a write, because the counter is raised before it is compared and so starts at
  // 1.
  static inline int fail_at = 0;  // 1 = the first write, ...
  // Shared by all runs, so it must go back to zero before each one, or fail_at would hit a
  // different write.
  static inline int calls = 0;
  // Takes at most 7 bytes per call, so the 1000 bytes used below need at least 143 calls, and a
  // failure at call 5 strikes when no more than 28 bytes have gone out.
  static ssize_t Write(int fd, const void* data, size_t size) {
    if (++calls == fail_at) {
      errno = ENOSPC;
      return -1;
    }
    // Short writes: the writer has to go on where the last one stopped.
    return ::write(fd, data, size > 7 ? 7 : size);
  }
  static int FailFsync(int) {
    errno = EIO;
    return -1;
  }
  // Really closes the descriptor before reporting the error, so the test leaks none. The writer
  // must treat the failure as a failed save, since a close can be where a delayed write error
  // first appears.
  static int FailClose(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  }
  // Moves nothing, so the complete new content is still under its working name and the writer has
  // to remove it.
  static int FailRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
  }
};

TEST_F(WriterTest, AFailedReplacementLeavesThePreviousFileByteForByte) {
  const std::string previous = "previous content\n";
  const std::string target = PathOf("project.seix");
  // The rows mix these real calls with the failing ones, so that each row breaks a single step.
  const FileSystemCalls& real = SystemFileCalls();
  const struct {
    const char* what;
    FileSystemCalls calls;
    int fail_at;
  } cases[] = {
      {"first write", {Failing::Write, real.fsync, real.close, real.rename}, 1},
      {"a later write", {Failing::Write, real.fsync, real.close, real.rename}, 5},
      {"fsync", {Failing::Write, Failing::FailFsync, real.close, real.rename}, 0},
      {"close", {Failing::Write, real.fsync, Failing::FailClose, real.rename}, 0},
      {"rename", {Failing::Write, real.fsync, real.close, Failing::FailRename}, 0},
  };
  const std::string content(1000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each row, so that one failure cannot hide behind the result of the row
    // before.
    WriteBytes(target, previous);
    Failing::fail_at = c.fail_at;
    Failing::calls = 0;
    EXPECT_FALSE(ReplaceFile(target, content, c.calls));
    EXPECT_EQ(ReadBytes(target), previous);
    // Besides keeping the old bytes, a failed replacement must clean up the file it was working
    // on.
    ExpectFolderHolds(folder_, {"project.seix"});
  }
  Failing::fail_at = 0;
  Failing::calls = 0;
  // With nothing failing, the same short writes must add up to the whole content, which shows that
  // the rows above failed because of the injected error and not because of the 7-byte limit.
  EXPECT_TRUE(ReplaceFile(target, content, {Failing::Write, real.fsync, real.close, real.rename}));
  EXPECT_EQ(ReadBytes(target), content);
  ExpectFolderHolds(folder_, {"project.seix"});
}

TEST_F(WriterTest, AFullFileSystemLeavesThePreviousFile) {
  const std::filesystem::path mount_point = folder_ / "small";
  std::filesystem::create_directory(mount_point);
  // Mounting needs privileges that a test run may lack, in which case the test is skipped, not
  // failed.
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  // The destructor unmounts on every way out of the body, including the early return that a failed
  // ASSERT makes.
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{mount_point.string()};
  const std::string target = (mount_point / "project.seix").string();
  // The small default document fits, and becomes the previous file that the oversized save must
  // not harm.
  ASSERT_TRUE(timeline_.Save(target.c_str()));
  const std::string previous = ReadBytes(target);
  ASSERT_EQ(previous, kEmptyTimeline);
  // 200 sources of 100 bytes make at least 20000 bytes, more than the 16384 the mount can hold.
  // The assertion after the loop confirms it, so that the save really runs out of space.
  for (int i = 0; i < 200; ++i) {
    auto item = std::make_unique<TimelineItem>();
    item->source = std::string(100, 'a' + i % 26);
    timeline_.items.push_back(std::move(item));
  }
  ASSERT_GT(PrintProject(timeline_).size(), 16u * 1024u);
  testhost::ClearError();
  EXPECT_TRUE(timeline_.Save(target.c_str()));
  EXPECT_EQ(testhost::LastError().code, kErrCantSave);
  EXPECT_EQ(ReadBytes(target), previous);
  // The partly written file must be gone too; left behind, it would go on filling the small file
  // system.
  ExpectFolderHolds(mount_point, {"project.seix"});
}

TEST_F(WriterTest, ASaveKeepsTheFileModeAndWritesThroughALink) {
  const std::string target = PathOf("project.seix");
  WriteBytes(target, "old");
  // A mode that differs from the usual one for new files, so that a replacement created with
  // default permissions would be noticed.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink(target, PathOf("link.seix"));
  ASSERT_TRUE(timeline_.Save(PathOf("link.seix").c_str()));
  EXPECT_EQ(testhost::LastError().code, 0);
  // Renaming over the link itself would leave a regular file here and "old" in the target. The
  // link has to be followed first and the file behind it replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.seix")));
  EXPECT_EQ(ReadBytes(target), kEmptyTimeline);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file-type bits from st_mode and leaves the permission bits, with the set-id
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(WriterTest, NonAsciiNamesOpenAndSaveInThePlainLocale) {
  // The test process never chose a locale, as a host on a machine whose
  // locale is C: names are taken as their UTF-8 bytes.
  const std::filesystem::path folder = folder_ / "\xC3\xA9t\xC3\xA9";
  std::filesystem::create_directory(folder);
  const std::string path = (folder / "\xE6\x97\xA5\xE6\x9C\xAC.seix").string();
  // Differs from the default of 0, so the check after loading cannot pass by accident.
  timeline_.mode = 2;
  ASSERT_TRUE(timeline_.Save(path.c_str()));
  ASSERT_EQ(testhost::LastError().code, 0);
  // Reads through the unconverted UTF-8 path, so the file must exist under exactly those bytes.
  EXPECT_EQ(ReadBytes(path), PrintProject(timeline_));
  CSimpleEditTimeLine loaded(&host_);
  ASSERT_TRUE(loaded.Load(path.c_str()));
  EXPECT_EQ(testhost::LastError().code, 0);
  EXPECT_EQ(loaded.mode, 2);
}

}  // namespace
}  // namespace projectfiletest
