// Hostile input through the seix tool and the real host: files that are not
// regular files where a project, media or an output is named, pictures whose
// headers declare more than the host decodes, text watermarks past their
// length limit. Every command answers within a deadline with a one-line
// reason and a non-zero status, and what `check` reports `render` refuses
// with the same words.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/ToolHarness.h"

namespace reliability {
namespace {

using seixtest::Q;
using seixtest::Result;

// A command that waits on a FIFO or reads a device without end is stopped
// here; 124 is timeout's status then.
constexpr int kTimedOut = 124;

Result SeixWithin(const std::string& arguments, int seconds = 30) {
  return seixtest::Shell("timeout -k 2 " + std::to_string(seconds) + " " + Q(SEIX_TOOL_PATH) + " " + arguments);
}

size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

std::string Timeline(const std::string& mode, const std::string& items) {
  return "<seix><timeline mode=\"" + mode +
         "\" width=\"160\" height=\"120\" fps=\"25\" samplerate=\"48000\" channels=\"2\">" + items +
         "</timeline></seix>\n";
}

// PNG chunk checksums (CRC-32 of ISO 3309).
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Big32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Little16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Little32(uint32_t v) { return Little16(v) + Little16(v >> 16); }

std::string PngChunk(const std::string& type, const std::string& data) {
  return Big32(static_cast<uint32_t>(data.size())) + type + data + Big32(Crc32(type + data));
}

// A PNG whose header declares width x height (1-bit grey) and whose data is
// a few bytes: what it asks for, not what it holds, is the threat.
std::string PngDeclaring(uint32_t width, uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", Big32(width) + Big32(height) + std::string("\x01\x00\x00\x00\x00", 5)) +
         PngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x02\x00\x01", 9)) + PngChunk("IEND", "");
}

std::string GifDeclaring(uint32_t width, uint32_t height) {
  return "GIF89a" + Little16(width) + Little16(height) + std::string("\x00\x00\x00", 3) + "," + Little16(0) +
         Little16(0) + Little16(width) + Little16(height) + std::string("\x00\x02\x02\x44\x01\x00;", 7);
}

std::string BmpDeclaring(uint32_t width, uint32_t height) {
  std::string info = Little32(40) + Little32(width) + Little32(height) + Little16(1) + Little16(24) + Little32(0) +
                     Little32(0) + Little32(2835) + Little32(2835) + Little32(0) + Little32(0);
  return "BM" + Little32(14 + 40 + 16) + Little32(0) + Little32(14 + 40) + info + std::string(16, '\0');
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = seixtest::MakeTempFolder();
    seixtest::Ffmpeg("-f lavfi -i testsrc=s=160x120:r=25:d=1 -f lavfi -i sine=f=440:r=48000:d=1 -c:v ffv1 -c:a pcm_s16le " +
                     Q(folder_ + "/clip.mkv"));
    seixtest::Ffmpeg("-f lavfi -i color=red:s=32x32 -frames:v 1 " + Q(folder_ + "/logo.png"));
    ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0644), 0) << std::strerror(errno);
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = folder_ + "/socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    seixtest::Shell("rm -rf " + Q(folder_));
  }

  std::string Project(const std::string& name, const std::string& xml) {
    const std::string path = folder_ + "/" + name;
    seixtest::WriteFile(path, xml);
    return path;
  }

  std::string folder_;
  int socket_ = -1;
};

// A project file that is a FIFO, a device or a socket is refused by what it
// is, at once, by every command that reads one.
TEST_F(HostileInputTest, AProjectThatIsNotARegularFileIsRefusedByKindInEveryCommand) {
  const struct {
    std::string path;
    std::string kind;
  } projects[] = {
      {folder_ + "/pipe", "FIFO"},
      {"/dev/zero", "device"},
      {"/dev/urandom", "device"},
      {folder_ + "/socket", "socket"},
  };
  const std::string out = Q(folder_ + "/out");
  const std::vector<std::string> commands = {
      "check P",  "info P",          "info P --json", "list P",         "render P -f null -o -", "save P -o " + out + ".seix",
      "thumbs P -o " + out + ".png", "set P --fps 30", "rm P --all",     "add P " + Q(folder_ + "/clip.mkv"),
  };
  for (const auto& p : projects) {
    for (const std::string& command : commands) {
      std::string arguments = command;
      arguments.replace(arguments.find('P'), 1, Q(p.path));
      SCOPED_TRACE(arguments);
      const Result r = SeixWithin(arguments, 15);
      EXPECT_NE(r.status, kTimedOut) << "waited on it";
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(p.kind), std::string::npos) << r.err;
      EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((folder_ + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Media, a watermark picture and replacement sound that are FIFOs or
// devices: check names them; a render told to go on leaves them out and
// plays the rest, never waiting on them.
TEST_F(HostileInputTest, MediaThatIsNotARegularFileIsNamedAndNeverWaitedOn) {
  const std::string clip = folder_ + "/clip.mkv";
  const std::string pipe = folder_ + "/pipe";
  const struct {
    std::string name;
    std::string mode;
    std::string item;
    std::string words;
    int frames;  // the render with --keep-going; 0: it plays nothing
  } cases[] = {
      {"FIFO as media", "0", "<item source=\"" + pipe + "\"/>", "FIFO", 0},
      {"FIFO as a watermark", "0",
       "<item source=\"" + clip + "\"><watermarks><watermark source=\"" + pipe +
           "\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/></watermarks></item>",
       "FIFO", 25},
      {"FIFO as replacement sound", "0", "<item source=\"" + clip + "\" replace_audio_source=\"" + pipe + "\"/>",
       "FIFO", 25},
      {"socket as media", "0", "<item source=\"" + folder_ + "/socket\"/>", "socket", 0},
      {"a device read as raw sound", "2", "<item source=\"/dev/urandom\" source_importer=\"s16le\" trim_end=\"1000\"/>",
       "device", 0},
      {"a folder as media", "0", "<item source=\"" + folder_ + "\"/>", "folder", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = Project("media.seix", Timeline(c.mode, c.item));
    const Result check = SeixWithin("check " + Q(project));
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find(c.words), std::string::npos) << check.out;
    const Result render = SeixWithin("render " + Q(project) + " --keep-going -f framemd5 -o " + Q(folder_ + "/out.md5") + " -y");
    EXPECT_NE(render.status, kTimedOut) << "waited on it";
    if (c.frames == 0) {
      EXPECT_NE(render.status, 0) << render.err;
    } else {
      EXPECT_EQ(render.status, 0) << render.err;
      const std::string md5 = seixtest::ReadFile(folder_ + "/out.md5");
      size_t pictures = 0;
      for (size_t at = md5.find("\n0,"); at != std::string::npos; at = md5.find("\n0,", at + 1)) ++pictures;
      EXPECT_EQ(pictures, static_cast<size_t>(c.frames)) << render.err;
    }
  }
}

// A picture whose header declares more than the host decodes is refused by
// that size, by check and render alike, as media and as a watermark; one
// inside the limit plays as a watermark.
TEST_F(HostileInputTest, ADeclaredPictureSizeAboveTheLimitIsRefusedByNameInCheckAndRender) {
  const struct {
    std::string name;
    std::string bytes;
    std::string size;  // as the refusal names it; "" = plays
  } pictures[] = {
      {"huge.png", PngDeclaring(30000, 30000), "30000x30000"},
      {"wide.png", PngDeclaring(20000, 8), "20000x8"},
      {"huge.gif", GifDeclaring(30000, 30000), "30000x30000"},
      {"huge.bmp", BmpDeclaring(30000, 30000), "30000x30000"},
      {"logo.png", "", ""},
  };
  for (const auto& p : pictures) {
    const std::string file = folder_ + "/" + p.name;
    if (!p.bytes.empty()) seixtest::WriteFile(file, p.bytes);
    const std::string as_media = "<item source=\"" + file + "\" trim_end=\"1000\"/>";
    const std::string as_mark = "<item source=\"" + folder_ + "/clip.mkv\"><watermarks><watermark source=\"" + file +
                                "\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/></watermarks></item>";
    for (const std::string& item : {as_media, as_mark}) {
      SCOPED_TRACE(p.name + (item == as_media ? " as media" : " as a watermark"));
      const std::string project = Project("picture.seix", Timeline("1", item));
      const Result check = SeixWithin("check " + Q(project));
      const Result render = SeixWithin("render " + Q(project) + " -f null -o -");
      if (p.size.empty()) {
        if (item == as_media) continue;
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(render.status, 0) << render.err;
        continue;
      }
      EXPECT_EQ(check.status, 1) << check.out;
      const size_t at = check.out.find("its picture of " + p.size + " is larger than this host decodes");
      ASSERT_NE(at, std::string::npos) << check.out;
      const std::string words = check.out.substr(at, check.out.find('\n', at) - at);
      EXPECT_NE(render.status, 0);
      EXPECT_NE(render.err.find(words), std::string::npos) << render.err;
    }
  }
}

// A text watermark past the length limit is reported by check and refused
// by render in the same words; one at the limit is clean.
TEST_F(HostileInputTest, ATextWatermarkPastTheLengthLimitIsReportedAndRefused) {
  const std::string clip = folder_ + "/clip.mkv";
  const struct {
    size_t bytes;
    bool refused;
  } cases[] = {{65536, false}, {65537, true}, {1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string item = "<item source=\"" + clip + "\"><watermarks><watermark source=\"\" text=\"" +
                             std::string(c.bytes, 'x') + "\" x=\"0\" y=\"0\"/></watermarks></item>";
    const std::string project = Project("text.seix", Timeline("0", item));
    const Result check = SeixWithin("check " + Q(project));
    const Result render = SeixWithin("render " + Q(project) + " -f null -o -");
    if (!c.refused) {
      EXPECT_EQ(check.status, 0) << check.out;
      EXPECT_EQ(render.status, 0) << render.err;
      continue;
    }
    const std::string words = "the text is " + std::to_string(c.bytes) + " bytes long, more than the 65536";
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(words), std::string::npos) << check.out;
    EXPECT_NE(render.status, 0);
    EXPECT_NE(render.err.find(words), std::string::npos) << render.err;
  }
}

// Counts of a framemd5 listing: pictures (stream 0) and sound samples (the
// duration column of stream 1, or of stream 0 in a listing of sound alone).
struct Md5Counts {
  int pictures = 0;
  long samples = 0;
};
Md5Counts CountMd5(const std::string& listing, bool sound_alone = false) {
  Md5Counts counts;
  const std::string sound = sound_alone ? "0," : "1,";
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = std::min(listing.find('\n', at), listing.size());
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (!sound_alone && line.rfind("0,", 0) == 0) ++counts.pictures;
    if (line.rfind(sound, 0) != 0) continue;
    size_t comma = 0;
    for (int field = 0; field < 3 && comma != std::string::npos; ++field) comma = line.find(',', comma + 1);
    if (comma != std::string::npos) counts.samples += std::atol(line.c_str() + comma + 1);
  }
  return counts;
}

// A still picture stands for its item's whole length, wherever in its
// media the item starts, with silence under it when the timeline plays
// sound; an item of one with no trim_end is reported (it plays nothing).
TEST_F(HostileInputTest, AStillPictureIsHeldForItsItemsLength) {
  const std::string still = folder_ + "/logo.png";
  const std::string clip = folder_ + "/clip.mkv";
  const auto item = [](const std::string& source, const std::string& trims) {
    return "<item source=\"" + source + "\" " + trims + "/>";
  };
  const struct {
    std::string name;
    std::string mode;
    std::string items;
    int pictures;  // at 25 fps; -1: check reports it
  } cases[] = {
      {"a still for 1000 ms with sound", "0", item(still, "trim_end=\"1000\""), 25},
      {"a still for 1000 ms, pictures only", "1", item(still, "trim_end=\"1000\""), 25},
      {"a still trimmed from 500 to 1500", "0", item(still, "trim_start=\"500\" trim_end=\"1500\""), 25},
      {"a still between two clips", "0",
       item(clip, "trim_end=\"400\"") + item(still, "trim_end=\"2000\"") + item(clip, "trim_end=\"400\""), 70},
      {"two stills in a row", "1", item(still, "trim_end=\"800\"") + item(still, "trim_end=\"1200\""), 50},
      {"a still without trim_end", "0", item(still, ""), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = Project("still.seix", Timeline(c.mode, c.items));
    const Result check = SeixWithin("check " + Q(project));
    if (c.pictures < 0) {
      EXPECT_EQ(check.status, 1) << check.out;
      EXPECT_NE(check.out.find("item 0: its media states no duration (a still picture) and the item has no trim_end"),
                std::string::npos)
          << check.out;
      continue;
    }
    EXPECT_EQ(check.status, 0) << check.out;
    const std::string md5 = folder_ + "/still.md5";
    const Result render = SeixWithin("render " + Q(project) + " -y -f framemd5 -o " + Q(md5));
    ASSERT_EQ(render.status, 0) << render.err;
    const Md5Counts counts = CountMd5(seixtest::ReadFile(md5));
    EXPECT_EQ(counts.pictures, c.pictures);
    EXPECT_EQ(counts.samples, c.mode == "0" ? c.pictures * 48000L / 25 : 0L);
  }
}

// Media whose data ends near the length it states (an encoder's padding
// counted, a cut copy whose last pictures are sparse, dropped pictures
// running past the stated end): what check calls clean renders the length
// info describes, to within one frame.
TEST_F(HostileInputTest, MediaCheckCallsCleanRendersItsDescribedLength) {
  const std::string cinepak = folder_ + "/dropped.avi";
  seixtest::Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -vf \"select='not(between(n,20,45))*not(between(n,80,99))'\" "
                   "-fps_mode passthrough -c:v cinepak -an " + Q(cinepak));
  seixtest::Ffmpeg("-f lavfi -i testsrc2=s=96x64:r=10:d=3 " + Q(folder_ + "/anim.gif"));
  seixtest::Ffmpeg("-f lavfi -i sine=f=440:r=48000:d=4 -c:a libmp3lame " + Q(folder_ + "/tone.mp3"));
  seixtest::Ffmpeg("-f lavfi -i sine=f=440:r=48000:d=4 -c:a libopus " + Q(folder_ + "/tone.ogg"));
  const auto half = [&](const std::string& from, const std::string& to) {
    const std::string whole = seixtest::ReadFile(folder_ + "/" + from);
    seixtest::WriteFile(folder_ + "/" + to, whole.substr(0, whole.size() / 2));
    return folder_ + "/" + to;
  };
  const struct {
    std::string name;
    std::string source;
    std::string mode;
  } cases[] = {
      {"an MP3 alone", folder_ + "/tone.mp3", "2"},
      {"an Opus stream alone", folder_ + "/tone.ogg", "2"},
      {"half a GIF", half("anim.gif", "half.gif"), "0"},
      {"half a GIF, pictures only", folder_ + "/half.gif", "1"},
      {"half an AVI of dropped pictures", half("dropped.avi", "half.avi"), "0"},
      {"half an AVI of dropped pictures, pictures only", folder_ + "/half.avi", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = Project("near.seix", Timeline(c.mode, "<item source=\"" + c.source + "\"/>"));
    const Result check = SeixWithin("check " + Q(project));
    ASSERT_EQ(check.status, 0) << check.out;
    const Result info = SeixWithin("info " + Q(project) + " --json");
    const size_t at = info.out.find("\"duration_ms\": ");
    ASSERT_NE(at, std::string::npos) << info.out;
    const long described = std::atol(info.out.c_str() + at + 15);
    ASSERT_GT(described, 500);
    const std::string md5 = folder_ + "/near.md5";
    const Result render = SeixWithin("render " + Q(project) + " -y -f framemd5 -o " + Q(md5));
    ASSERT_EQ(render.status, 0) << render.err;
    const Md5Counts counts = CountMd5(seixtest::ReadFile(md5), c.mode == "2");
    if (c.mode != "2") {
      EXPECT_NEAR(counts.pictures * 40L, described, 40);
    }
    if (c.mode != "1") {
      EXPECT_NEAR(counts.samples, described * 48, 48);
    }
  }
}

// Media with one stream shorter than the file: pictures that stop at 4 s of
// 5.5 s, sound that stops there, sound that starts at 1 s. Each mode plays
// only some streams from the item's trims; check holds those to the item's
// start and end, so what it calls clean renders the length info describes,
// and what falls short it names and render refuses.
TEST_F(HostileInputTest, CheckJudgesTheStreamsEachModePlays) {
  const std::string tone = "-f lavfi -i sine=f=440:r=48000:d=";
  seixtest::Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 " + tone + "5.5 -c:v ffv1 -c:a flac " +
                   Q(folder_ + "/pictures-stop.mkv"));
  seixtest::Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=5.5 " + tone + "4 -c:v ffv1 -c:a flac " +
                   Q(folder_ + "/sound-stops.mkv"));
  seixtest::Ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -itsoffset 1 " + tone +
                   "3 -map 0:v -map 1:a -c:v ffv1 -c:a flac " + Q(folder_ + "/sound-late.mkv"));
  const struct {
    std::string file;
    std::string mode;
    std::string trims;
    std::string words;  // of check's finding after the source; "" = clean
  } cases[] = {
      {"pictures-stop.mkv", "0", "", ""},
      {"pictures-stop.mkv", "1", "",
       "its pictures end at 4000 ms, 1500 ms before the item's end at 5500 ms, and mode 1 plays only its pictures"},
      {"pictures-stop.mkv", "1", "trim_end=\"3500\"", ""},
      {"pictures-stop.mkv", "1", "trim_end=\"4500\"",
       "its pictures end at 4000 ms, 500 ms before the item's end at 4500 ms, and mode 1 plays only its pictures"},
      {"pictures-stop.mkv", "2", "", ""},
      {"sound-stops.mkv", "0", "", ""},
      {"sound-stops.mkv", "1", "", ""},
      {"sound-stops.mkv", "2", "", "its sound ends at 4000 ms, "},
      {"sound-late.mkv", "0", "", ""},
      {"sound-late.mkv", "0", "trim_start=\"500\"", ""},
      {"sound-late.mkv", "1", "", ""},
      {"sound-late.mkv", "2", "", ""},
      {"sound-late.mkv", "2", "trim_start=\"500\"",
       "its sound starts at 1000 ms, 500 ms after the item's start at 500 ms, and mode 2 plays only its sound"},
      {"sound-late.mkv", "2", "trim_start=\"1000\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in mode " + c.mode + " " + c.trims);
    const std::string source = folder_ + "/" + c.file;
    const std::string project =
        Project("streams.seix", Timeline(c.mode, "<item source=\"" + source + "\" " + c.trims + "/>"));
    const Result check = SeixWithin("check " + Q(project));
    const std::string md5 = folder_ + "/streams.md5";
    std::remove(md5.c_str());
    const Result render = SeixWithin("render " + Q(project) + " -y -f framemd5 -o " + Q(md5));
    if (!c.words.empty()) {
      EXPECT_EQ(check.status, 1) << check.out;
      EXPECT_NE(check.out.find("item 0: '" + source + "': " + c.words), std::string::npos) << check.out;
      EXPECT_NE(render.status, 0) << render.err;
      EXPECT_NE(render.err.find("parts of the timeline could not be played"), std::string::npos) << render.err;
      EXPECT_NE(access(md5.c_str(), F_OK), 0) << "a short render was written";
      continue;
    }
    EXPECT_EQ(check.status, 0) << check.out;
    const Result info = SeixWithin("info " + Q(project) + " --json");
    const size_t at = info.out.find("\"duration_ms\": ");
    ASSERT_NE(at, std::string::npos) << info.out;
    const long described = std::atol(info.out.c_str() + at + 15);
    ASSERT_GT(described, 2000);
    ASSERT_EQ(render.status, 0) << render.err;
    const Md5Counts counts = CountMd5(seixtest::ReadFile(md5), c.mode == "2");
    if (c.mode != "2") {
      EXPECT_NEAR(counts.pictures * 40L, described, 40);
    }
    // With pictures the sound fills the last one's period.
    if (c.mode != "1") {
      EXPECT_NEAR(counts.samples, described * 48, c.mode == "0" ? 40 * 48 : 48);
    }
  }
}

// An output named where a FIFO or device stands is refused even with -y:
// renaming a finished file over it would put a plain file in its place.
TEST_F(HostileInputTest, AnOutputThatIsNotARegularFileIsNeverReplaced) {
  const std::string project = Project("ok.seix", Timeline("0", "<item source=\"" + folder_ + "/clip.mkv\"/>"));
  const std::string pipe = folder_ + "/pipe";
  const std::string sheet = folder_ + "/sheet.png";  // thumbs takes the format from the name
  ASSERT_EQ(mkfifo(sheet.c_str(), 0644), 0) << std::strerror(errno);
  const struct {
    std::string command;
    std::string fifo;
  } cases[] = {
      {"save " + Q(project) + " -y -o " + Q(pipe), pipe},
      {"render " + Q(project) + " -y -f framemd5 -o " + Q(pipe), pipe},
      {"thumbs " + Q(project) + " -y -o " + Q(sheet), sheet},
      {"new " + Q(pipe) + " -y", pipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Result r = SeixWithin(c.command);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, kTimedOut);
    EXPECT_NE(r.err.find("it is a FIFO"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(c.fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "replaced by a plain file";
  }
}

// A save the system refuses says which file and why, in the user's names:
// with files limited to 4 KiB (ulimit -f 4, the signal ignored) writing a
// project of 40 items fails with EFBIG, while the tool's messages still go
// out.
TEST_F(HostileInputTest, ASaveTheSystemRefusesNamesTheFileAndTheReason) {
  std::string items;
  for (int i = 0; i < 40; ++i) items += "<item source=\"" + folder_ + "/clip.mkv\"/>";
  const std::string project = Project("big.seix", Timeline("0", items));
  const std::string before = seixtest::ReadFile(project);
  const std::string out = folder_ + "/out.seix";
  const struct {
    std::string command;
    std::string target;
  } cases[] = {
      {"save " + Q(project) + " -o " + Q(out), out},
      {"set " + Q(project) + " --fps 30", project},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Result r = seixtest::Shell("trap '' XFSZ; ulimit -f 4; " + Q(SEIX_TOOL_PATH) + " " + c.command);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot save " + c.target + ": Can't save to file (File too large)"), std::string::npos)
        << r.err;
    EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.find(".part-"), std::string::npos) << r.err;
  }
  EXPECT_EQ(seixtest::ReadFile(project), before);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  for (const std::string& n : seixtest::ListFolder(folder_)) EXPECT_EQ(n.find(".part-"), std::string::npos) << n;
}

}  // namespace
}  // namespace reliability
