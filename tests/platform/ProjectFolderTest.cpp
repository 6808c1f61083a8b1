// A host that opens a project by its absolute path while its own current
// folder is elsewhere: the project's relative media paths (items, their
// own sound tracks, the timeline's track, watermarks) name files beside the
// project. A relative path that names a file from the current folder keeps
// naming that one, as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/HostPtr.h"
#include "tests/platform/HostFixture.h"
#include "tests/testhost/Module.h"

namespace {

uint64_t Hash(const void* data, size_t size, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Play {
  int32_t duration_ms = 0;  // of the movie the importer describes
  int32_t pictures = 0;
  int32_t sound_frames = 0;
  uint64_t hash = 1469598103934665603ull;  // of every picture and sound frame, with their times
};

// Opens `project` through the module and the real host from `cwd`, and
// plays it to the end.
Play PlayFrom(const std::string& cwd, const std::string& project) {
  Play play;
  std::vector<char> saved(4096);
  EXPECT_NE(getcwd(saved.data(), saved.size()), nullptr);
  EXPECT_EQ(chdir(cwd.c_str()), 0);
  HostHandle host(CreateVorelHost(nullptr));
  {
    AVBased::HostPtr<AVBased::IAVImporter> importer(testhost::ModuleCreateImporter()(host.get()));
    EXPECT_TRUE(importer->Open(project.c_str()));
    // Items whose media the load could not open take no time.
    AVBased::MovieInfo* movie = importer->GetMovieInfo(0);
    if (movie != nullptr && movie->stream_count > 0)
      play.duration_ms = static_cast<int32_t>(movie->streams[0].duration_seconds * 1000.0 + 0.5);
    AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
    for (int reads = 0; source && reads < 20000; ++reads) {
      AVBased::IRawAudioFrame* audio = nullptr;
      AVBased::IRawVideoFrame* video = nullptr;
      uint32_t flags = 0;
      if (!source->Read(&audio, &video, &flags, 0)) break;
      if (video != nullptr) {
        ++play.pictures;
        int32_t width = 0;
        int32_t height = 0;
        video->GetSize(&width, &height);
        const int32_t time = video->GetTime();
        play.hash = Hash(&time, sizeof time, play.hash);
        for (int32_t y = 0; y < height; ++y)
          play.hash = Hash(video->GetData(0) + static_cast<ptrdiff_t>(y) * video->GetStride(0),
                           static_cast<size_t>(width), play.hash);
      }
      if (audio != nullptr) {
        ++play.sound_frames;
        const int64_t timestamp = audio->GetTimestamp();
        play.hash = Hash(&timestamp, sizeof timestamp, play.hash);
        int32_t size = 0;
        const uint8_t* plane = audio->GetPlane(0, &size);
        if (plane != nullptr) play.hash = Hash(plane, static_cast<size_t>(size), play.hash);
      }
    }
  }
  host.reset();
  EXPECT_EQ(chdir(saved.data()), 0);
  return play;
}

class ProjectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/seix-project-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(Run("mkdir -p '" + root_ + "/project/media' '" + root_ + "/elsewhere/media'"), 0);
    Link("ffv1.mkv", "project/media/clip.mkv");
    Link("tone48s.flac", "project/media/tone.flac");
    Link("red.png", "project/media/logo.png");
    // A file of the same relative name seen from the other folder, smaller.
    Link("h264_bframes_128.mp4", "elsewhere/media/clip.mkv");
  }
  void TearDown() override { Run("rm -rf '" + root_ + "'"); }

  static int Run(const std::string& command) { return system(command.c_str()); }
  void Link(const std::string& clip, const std::string& name) {
    ASSERT_EQ(Run("ln -s '" + media::Path(clip) + "' '" + root_ + "/" + name + "'"), 0);
  }
  std::string Write(const std::string& name, const std::string& timeline, const std::string& items) {
    const std::string path = root_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    fprintf(f, "<seix><timeline %s>%s</timeline></seix>\n", timeline.c_str(), items.c_str());
    fclose(f);
    return path;
  }

  std::string root_;
};

TEST_F(ProjectFolder, RelativeMediaFollowTheProjectFromAnotherFolder) {
  struct Case {
    const char* name;
    const char* timeline;
    const char* items;
  };
  // MEDIA is the media folder, relative or absolute; ABS always absolute, so
  // that each case tests one kind of source.
  const Case cases[] = {
      {"an item", "mode='0' fps='25' samplerate='48000' channels='2'",
       "<item source='MEDIA/clip.mkv' trim_end='800'/>"},
      {"an item's own sound track", "mode='0' fps='25' samplerate='48000' channels='2'",
       "<item source='ABS/clip.mkv' trim_end='800' replace_audio_source='MEDIA/tone.flac'/>"},
      {"the timeline's sound track",
       "mode='0' fps='25' samplerate='48000' channels='2' replace_audio_source='MEDIA/tone.flac'",
       "<item source='ABS/clip.mkv' trim_end='800'/>"},
      {"a watermark", "mode='1' fps='25' width='160' height='120' pix_fmt='0'",
       "<item source='ABS/clip.mkv' trim_end='800'><watermarks>"
       "<watermark source='MEDIA/logo.png' x='4' y='4'/></watermarks></item>"},
      {"sound only, streams chosen in the source string", "mode='2' samplerate='48000' channels='2'",
       "<item source='MEDIA/clip.mkv?astreamid=1' trim_start='200' trim_end='900'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto with = [&](const std::string& folder) {
      std::string items = c.items;
      std::string timeline = c.timeline;
      for (std::string* text : {&items, &timeline}) {
        for (size_t at = text->find("MEDIA"); at != std::string::npos; at = text->find("MEDIA"))
          text->replace(at, 5, folder);
        for (size_t at = text->find("ABS"); at != std::string::npos; at = text->find("ABS"))
          text->replace(at, 3, root_ + "/project/media");
      }
      return std::pair<std::string, std::string>(timeline, items);
    };
    const auto relative = with("media");
    const auto absolute = with(root_ + "/project/media");
    const std::string project = Write("project/p.seix", relative.first, relative.second);
    const std::string written_absolute = Write("project/abs.seix", absolute.first, absolute.second);

    const Play expected = PlayFrom("/", written_absolute);
    ASSERT_GT(expected.pictures + expected.sound_frames, 10);
    // From the project's own folder, as seix works, and from a folder with no media.
    const Play beside = PlayFrom(root_ + "/project", project);
    const Play from_root = PlayFrom("/", project);
    EXPECT_EQ(beside.hash, expected.hash);
    EXPECT_EQ(from_root.hash, expected.hash);
    EXPECT_EQ(from_root.duration_ms, expected.duration_ms);
  }
}

TEST_F(ProjectFolder, AFileNamedFromTheCurrentFolderIsKept) {
  const std::string items = "<item source='media/clip.mkv' trim_end='800'/>";
  const std::string timeline = "mode='1' fps='25'";
  const std::string project = Write("project/p.seix", timeline, items);
  const std::string theirs = Write("elsewhere/p.seix", timeline, items);
  // Seen from "elsewhere", media/clip.mkv is that folder's own file.
  const Play from_elsewhere = PlayFrom(root_ + "/elsewhere", project);
  const Play their_own = PlayFrom(root_ + "/elsewhere", theirs);
  const Play from_project = PlayFrom(root_ + "/project", project);
  EXPECT_GT(from_elsewhere.pictures, 10);
  EXPECT_EQ(from_elsewhere.hash, their_own.hash);
  EXPECT_NE(from_elsewhere.hash, from_project.hash);
}

TEST_F(ProjectFolder, MediaFoundNowhereLeaveTheItemUnusable) {
  const std::string project =
      Write("project/p.seix", "mode='0' fps='25'", "<item source='media/missing.mkv' trim_end='800'/>");
  const Play play = PlayFrom("/", project);
  EXPECT_EQ(play.duration_ms, 0);
  EXPECT_EQ(play.pictures + play.sound_frames, 0);
}

}  // namespace
