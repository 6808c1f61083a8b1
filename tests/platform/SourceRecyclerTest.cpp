// What the host does with the sources its owner releases: an untouched one
// (a load's probe) answers the next open of the same strings while its file
// is unchanged and then plays as a fresh one; any other is closed, and
// nothing outlives the host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/SourceRecycler.h"
#include "tests/platform/HostFixture.h"

namespace {

class SourceRecyclerTest : public ::testing::Test {
 protected:
  HostHandle host_{CreateVorelHost(nullptr)};
};

// Opens `path` as a load does: the description only, then the release.
void Probe(AVBased::IAVHost* host, const std::string& path, const char* importer = nullptr) {
  Opened o = OpenMedia(host, path, importer);
  ASSERT_TRUE(o.source) << LastMessage();
  ASSERT_NE(o.info, nullptr);
}

TEST_F(SourceRecyclerTest, AProbedSourcePlaysAsAFreshOne) {
  const std::string path = CopyOf("h264_aac.mp4", "recycle_play.mp4");
  Probe(host_.get(), path);
  EXPECT_EQ(TimesHeld(path), 1);  // kept
  HostHandle other(CreateVorelHost(nullptr));
  for (const int32_t seek_ms : {-1, 1000}) {
    SCOPED_TRACE(seek_ms);
    Opened fresh = OpenMedia(other.get(), path);
    Opened kept = OpenMedia(host_.get(), path);
    ASSERT_TRUE(fresh.source);
    ASSERT_TRUE(kept.source) << LastMessage();
    EXPECT_EQ(TimesHeld(path), 2);  // the kept one answered: no third open
    EXPECT_EQ(kept.video, fresh.video);
    EXPECT_EQ(kept.audio, fresh.audio);
    EXPECT_EQ(kept.info->stream_count, fresh.info->stream_count);
    EXPECT_EQ(kept.source->GetDuration(), fresh.source->GetDuration());
    if (seek_ms >= 0) {
      ASSERT_TRUE(fresh.source->Seek(static_cast<uint32_t>(seek_ms)));
      ASSERT_TRUE(kept.source->Seek(static_cast<uint32_t>(seek_ms)));
    }
    const ClipScan want = ScanToEnd(fresh.source.get());
    const ClipScan got = ScanToEnd(kept.source.get());
    ASSERT_FALSE(want.video_indexes.empty());
    EXPECT_EQ(got.video_times, want.video_times);
    EXPECT_EQ(got.video_indexes, want.video_indexes);
    EXPECT_EQ(got.audio_timestamps, want.audio_timestamps);
    EXPECT_EQ(got.audio_samples, want.audio_samples);
    // Played, it is not kept again.
    kept.source.reset();
    fresh.source.reset();
    EXPECT_TRUE(WaitReleased(path));
    Probe(host_.get(), path);  // kept for the second round
  }
}

TEST_F(SourceRecyclerTest, OnlyTheSameStringsTakeAKeptSource) {
  const std::string path = CopyOf("h264_aac.mp4", "recycle_strings.mp4");
  Probe(host_.get(), path);
  std::vector<SourceHandle> opened;
  for (const auto& [source, importer] : {std::pair<std::string, const char*>{path + "?vstreamid=-1", nullptr},
                                         {path, "mov"}, {path + " ", nullptr}}) {
    SCOPED_TRACE(source + " / " + (importer ? importer : ""));
    Opened o = OpenMedia(host_.get(), source, importer);
    if (source.back() == ' ') {
      EXPECT_FALSE(o.source);  // another name, which no file has
      continue;
    }
    ASSERT_TRUE(o.source) << LastMessage();
    opened.push_back(std::move(o.source));
    // Fresh opens beside the kept one.
    EXPECT_EQ(TimesHeld(path), 1 + static_cast<int32_t>(opened.size()));
  }
}

// Both files padded to one size, so that a rewrite in place can keep the
// size and the modification time.
std::string Padded(const std::string& clip, size_t size) {
  std::string bytes = media::ReadFile(media::Path(clip));
  bytes.resize(size, '\0');
  return bytes;
}

TEST_F(SourceRecyclerTest, AChangedFileIsOpenedAfresh) {
  const size_t size = std::max(media::ReadFile(media::Path("h264_aac.mp4")).size(),
                               media::ReadFile(media::Path("ffv1.mkv")).size());
  const std::string mp4 = Padded("h264_aac.mp4", size);
  const std::string mkv = Padded("ffv1.mkv", size);
  const struct {
    const char* name;
    bool keep_time;  // the modification time set back after the rewrite
    bool rename;     // a new file moved over the old name
    bool remove;
    const char* want_format;  // null: the open fails
  } cases[] = {
      {"rewritten in place", false, false, false, "matroska,webm"},
      {"replaced by another file", true, true, false, "matroska,webm"},
      {"removed", false, false, true, nullptr},
      // Size and time alike on the same file: taken for the same file, as
      // any cache that judges files by their status would.
      {"rewritten, its time set back", true, false, false, "mov,mp4,m4a,3gp,3g2,mj2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = media::WriteFile("recycle_changed.media", mp4);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    Probe(host_.get(), path);
    ASSERT_EQ(TimesHeld(path), 1);
    if (c.remove) {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    } else if (c.rename) {
      const std::string other = media::WriteFile("recycle_changed.other", mkv);
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    } else {
      std::FILE* f = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(mkv.data(), 1, mkv.size(), f), mkv.size());
      std::fclose(f);
    }
    if (!c.remove) {
      // Set either way: the clock that stamps files may not have moved on yet.
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      if (!c.keep_time) times[1].tv_sec += 1;
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    Opened o = OpenMedia(host_.get(), path);
    if (!c.want_format) {
      EXPECT_FALSE(o.source);
      EXPECT_NE(LastMessage().find("Can't open media"), std::string::npos) << LastMessage();
      continue;
    }
    ASSERT_TRUE(o.source) << LastMessage();
    EXPECT_STREQ(o.info->format_name, c.want_format);
  }
}

TEST_F(SourceRecyclerTest, PlayedSourcesAreClosed) {
  const std::string path = CopyOf("h264_aac.mp4", "recycle_played.mp4");
  for (const char* options : {"closing=inline", "closing=background", "closing=auto"}) {
    HostHandle host(CreateVorelHost(options));
    ASSERT_TRUE(host);
    for (const char* use : {"seek", "read"}) {
      SCOPED_TRACE(std::string(options) + ", " + use);
      {
        Opened o = OpenMedia(host.get(), path);
        ASSERT_TRUE(o.source) << LastMessage();
        AVBased::IRawAudioFrame* a = nullptr;
        AVBased::IRawVideoFrame* v = nullptr;
        uint32_t flags = 0;
        if (use[0] == 's') ASSERT_TRUE(o.source->Seek(500));
        else ASSERT_TRUE(o.source->Read(&a, &v, &flags, 1));
      }
      // Inline, the release itself closes the file.
      if (std::string(options) == "closing=inline") {
        EXPECT_FALSE(HeldOpen(path));
      }
      EXPECT_TRUE(WaitReleased(path));
    }
  }
}

TEST_F(SourceRecyclerTest, KeepsTheEarliestFewAndNothingOutlivesTheHost) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < vorel::SourceRecycler::kKept + 3; ++i)
    paths.push_back(CopyOf("ffv1.mkv", "recycle_many" + std::to_string(i) + ".mkv"));
  for (const std::string& p : paths) Probe(host_.get(), p);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    if (i < vorel::SourceRecycler::kKept) EXPECT_EQ(TimesHeld(paths[i]), 1);
    else EXPECT_TRUE(WaitReleased(paths[i]));
  }
  host_.reset();
  for (const std::string& p : paths) EXPECT_FALSE(HeldOpen(p)) << p;
}

}  // namespace
