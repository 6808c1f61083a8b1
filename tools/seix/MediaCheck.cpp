#include "tools/seix/MediaCheck.h"

#include <sys/stat.h>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "plugin/HostPtr.h"
#include "projectfile/SourceLocator.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

// The first stretch read back from a source's stated end, ms; each next
// one reaches 4 times as far.
constexpr int64_t kFirstTailMs = 2000;
// Reading past the stated end stops this far beyond it: the data is whole.
constexpr int64_t kPastEndMs = 2000;

const char* KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int64_t SoundMs(AVBased::IRawAudioFrame* audio) {
  return audio->GetSampleRate() > 0 ? int64_t{audio->GetSampleCount()} * 1000 / audio->GetSampleRate() : 0;
}

class Reading {
 public:
  Reading(AVBased::IAVSource& media, MediaFacts& facts) : media_(media), facts_(facts) {}

  // One Read; false at the end or on a failure (kept in the facts).
  bool Next(int32_t hint) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    ClearThreadError();
    if (!media_.Read(&audio, &video, &flags, hint)) {
      if (!media_.IsEnd() && facts_.read_error.empty()) facts_.read_error = ThreadErrorMessage();
      return false;
    }
    if (video != nullptr && facts_.picture_code < 0) {
      facts_.picture_code = video->GetPixelFormat();
      video->GetSize(&facts_.width, &facts_.height);
    }
    if (audio != nullptr) facts_.sound_decoded = true;
    if (video != nullptr) Ends(video->GetTime(), video->GetFrameDuration());
    if (audio != nullptr) Ends(audio->GetTimestamp() / 10000, SoundMs(audio));
    return audio != nullptr || video != nullptr;
  }
  int64_t end() const { return end_; }
  int64_t longest() const { return longest_; }

 private:
  void Ends(int64_t time, int64_t duration) {
    end_ = std::max(end_, time + duration);
    longest_ = std::max(longest_, duration);
  }

  AVBased::IAVSource& media_;
  MediaFacts& facts_;
  int64_t end_ = -1;
  int64_t longest_ = 0;
};

}  // namespace

std::string LocalFileOf(const std::string& source) {
  const AVBased::SourceLocator locator(source);
  if (locator.scheme.empty() || locator.scheme == "file" || av_find_input_format(locator.scheme.c_str()) != nullptr)
    return locator.path;
  return "";
}

bool MediaFacts::EndsEarly() const {
  return tail_read && duration_ms > 0 && end_ms + AVBased::EndTolerance(longest_frame_ms) < duration_ms;
}

const MediaFacts& MediaChecker::Facts(const std::string& source, const std::string& importer) {
  const auto key = std::make_pair(source, importer);
  auto found = known_.find(key);
  if (found == known_.end()) found = known_.emplace(key, Measure(source, importer)).first;
  return found->second;
}

const MediaFacts& MediaChecker::Facts(const std::string& source, const std::string& importer,
                                      const std::string& loaded, const std::string& loaded_importer,
                                      AVMediaKind needs) {
  if (reading_ != MediaReading::kOpenOnly || (loaded == source && loaded_importer == importer))
    return Facts(source, importer);
  const auto key = std::make_pair(loaded, loaded_importer);
  auto found = known_.find(key);
  if (found != known_.end()) return found->second;
  if (!LocalFileOf(source).empty() && LocalFileOf(source) == LocalFileOf(loaded)) {
    struct stat st {};
    if (stat(LocalFileOf(source).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      MediaFacts f;
      AVBased::HostPtr<AVBased::IAVSource> media;
      // Without the stream the mode needs the findings are those of the
      // source as named.
      if (Open(loaded, loaded_importer, &f, &media) &&
          (needs == AVMediaKind::kSound ? f.audio_stream : f.video_stream) != -1)
        return known_.emplace(key, f).first->second;
    }
  }
  return Facts(source, importer);
}

bool MediaChecker::Open(const std::string& source, const std::string& importer, MediaFacts* f,
                        AVBased::HostPtr<AVBased::IAVSource>* media) {
  int32_t value = 0;
  ClearThreadError();
  media->reset(
      host_->OpenMediaSource(source.c_str(), importer.c_str(), &value, &f->video_stream, &f->audio_stream, nullptr));
  if (!*media) {
    f->unopened = "the host cannot open " + Quote(source) + ": " + ThreadErrorMessage();
    return false;
  }
  f->duration_ms = (*media)->GetDuration();
  return true;
}

MediaFacts MediaChecker::Measure(const std::string& source, const std::string& importer) {
  MediaFacts f;
  const std::string file = LocalFileOf(source);
  if (!file.empty()) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      f.unopened = "media " + Quote(file) + " is missing";
      return f;
    }
    // Nothing but a regular file is opened: a FIFO or a device would block
    // the open or never end.
    if (!S_ISREG(st.st_mode)) {
      f.unopened = "media " + Quote(file) + " is " + KindOf(st) + ", not a media file";
      return f;
    }
  }
  AVBased::HostPtr<AVBased::IAVSource> media;
  if (!Open(source, importer, &f, &media)) return f;
  if (f.video_stream == -1 && f.audio_stream == -1) return f;
  // A source released untouched is kept by the host for the next open of
  // the same strings; one read from is not.
  if (reading_ == MediaReading::kOpenOnly) return f;

  f.decoded = true;
  const bool read_tails = reading_ == MediaReading::kStartAndEnd;
  Reading start(*media, f);
  const bool whole = read_tails && f.duration_ms <= kFirstTailMs;
  if (whole) {
    while (start.Next(0) && start.end() <= f.duration_ms + kPastEndMs) {
    }
    f.tail_read = f.read_error.empty();
    f.end_ms = start.end();
    f.longest_frame_ms = start.longest();
    return f;
  }
  if (f.video_stream != -1) start.Next(1);
  if (f.audio_stream != -1 && f.read_error.empty()) start.Next(2);
  if (!read_tails || !f.read_error.empty() || f.duration_ms <= 0) return f;

  for (int64_t back = kFirstTailMs;; back *= 4) {
    const int64_t from = std::max<int64_t>(0, f.duration_ms - back);
    media->Seek(static_cast<uint32_t>(from));
    Reading tail(*media, f);
    while (tail.Next(0) && tail.end() <= f.duration_ms + kPastEndMs) {
    }
    if (!f.read_error.empty()) return f;
    if (tail.end() >= 0 || from == 0) {
      f.tail_read = true;
      f.end_ms = tail.end();
      f.longest_frame_ms = tail.longest();
      return f;
    }
  }
}

}  // namespace seix
