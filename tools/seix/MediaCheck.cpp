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
    if (video != nullptr) Ends(&pictures_, video->GetTime(), video->GetFrameDuration());
    if (audio != nullptr) Ends(&sound_, audio->GetTimestamp() / 10000, SoundMs(audio));
    return audio != nullptr || video != nullptr;
  }
  int64_t end() const { return std::max(pictures_.end_ms, sound_.end_ms); }
  int64_t longest() const { return std::max(pictures_.longest_frame_ms, sound_.longest_frame_ms); }
  // What was read of each kind; its start_ms is that of its first frame read.
  const MediaFacts::Span& pictures() const { return pictures_; }
  const MediaFacts::Span& sound() const { return sound_; }

 private:
  static void Ends(MediaFacts::Span* span, int64_t time, int64_t duration) {
    if (span->start_ms < 0) span->start_ms = time;
    span->end_ms = std::max(span->end_ms, time + duration);
    span->longest_frame_ms = std::max(span->longest_frame_ms, duration);
  }

  AVBased::IAVSource& media_;
  MediaFacts& facts_;
  MediaFacts::Span pictures_;
  MediaFacts::Span sound_;
};

// The ends of the tail read, the starts of the start read.
MediaFacts::Span Joined(const MediaFacts::Span& start, const MediaFacts::Span& tail) {
  return {start.start_ms, tail.end_ms, tail.longest_frame_ms};
}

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

std::string PlayedShortfall(const MediaFacts& f, const PlayedPart& part) {
  if (!f.tail_read || f.duration_ms <= 0 || f.EndsEarly()) return "";
  const bool pictures = part.mode != 2 && f.video_stream != -1;
  const bool sound = (part.mode == 2 || (part.mode == 0 && part.own_sound)) && f.audio_stream != -1;
  if (!pictures && !sound) return "";
  // The streams played, as one: the earliest start, the latest end.
  MediaFacts::Span played;
  for (const MediaFacts::Span* s : {pictures ? &f.pictures : nullptr, sound ? &f.sound : nullptr}) {
    if (s == nullptr || s->end_ms < 0) continue;
    if (s->start_ms >= 0)
      played.start_ms = played.start_ms < 0 ? s->start_ms : std::min(played.start_ms, s->start_ms);
    played.end_ms = std::max(played.end_ms, s->end_ms);
    played.longest_frame_ms = std::max(played.longest_frame_ms, s->longest_frame_ms);
  }
  if (played.end_ms < 0) return "";
  // "its pictures end", "its sound starts"
  const std::string what = std::string("its ") + (pictures && sound ? "pictures and sound" : pictures ? "pictures" : "sound");
  const std::string s_ = pictures ? "" : "s";
  const std::string how = part.mode == 1   ? ", and mode 1 plays only its pictures"
                          : part.mode == 2 ? ", and mode 2 plays only its sound"
                          : !sound         ? ", and with its sound replaced only its pictures are played"
                                           : "";
  const std::string cut = ": the item would play less than its described length";
  const int64_t tolerance = AVBased::EndTolerance(played.longest_frame_ms);
  const int64_t to = part.to_ms >= 0 ? std::min<int64_t>(part.to_ms, f.duration_ms) : f.duration_ms;
  if (played.end_ms + tolerance < to)
    return what + " end" + s_ + " at " + std::to_string(played.end_ms) + " ms, " +
           std::to_string(to - played.end_ms) + " ms before the item's end at " + std::to_string(to) + " ms" + how +
           cut;
  // Sound alone from the media's beginning keeps its leading silence; an
  // item starting anywhere else starts at its first frame.
  const bool leading_silence_kept = part.mode == 2 && part.from_ms == 0;
  if (!leading_silence_kept && played.start_ms >= 0 && played.start_ms > part.from_ms + tolerance)
    return what + " start" + s_ + " at " + std::to_string(played.start_ms) + " ms, " +
           std::to_string(played.start_ms - part.from_ms) + " ms after the item's start at " +
           std::to_string(part.from_ms) + " ms" + how + cut;
  return "";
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
    f.pictures = start.pictures();
    f.sound = start.sound();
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
    // Each kind the start read found must show in the stretch: one that
    // stops long before the other is read back to its own end.
    const bool pictures_missing = start.pictures().start_ms >= 0 && tail.pictures().end_ms < 0;
    const bool sound_missing = start.sound().start_ms >= 0 && tail.sound().end_ms < 0;
    if ((tail.end() >= 0 && !pictures_missing && !sound_missing) || from == 0) {
      f.tail_read = true;
      f.end_ms = tail.end();
      f.longest_frame_ms = tail.longest();
      f.pictures = Joined(start.pictures(), tail.pictures());
      f.sound = Joined(start.sound(), tail.sound());
      return f;
    }
  }
}

}  // namespace seix
