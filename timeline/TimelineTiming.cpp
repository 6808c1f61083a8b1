// Item timing and the movie description. Times are int32 milliseconds
// compared and summed as uint32, so that wrap-around is defined and a
// negative length or position counts as a very large one.
#include "timeline/TimelineTiming.h"

#include <cmath>
#include <memory>

#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

constexpr char kFormatName[] = "seix";
constexpr char kVideoCodec[] = "rawvideo";

constexpr int32_t kFallbackWidth = 640;
constexpr int32_t kFallbackHeight = 480;
constexpr int32_t kFallbackSampleRate = 44100;
constexpr int32_t kFallbackChannels = 2;

// The first item with `has_format`, else the last item; null with no items.
template <class HasFormat>
const TimelineItem* FormatItem(const CSimpleEditTimeLine& timeline, HasFormat has_format) {
  // Falling back to the last item means the caller may get one without a full format, so both
  // callers test the values for zero afterwards.
  for (const auto& item : timeline.items)
    if (has_format(*item)) return item.get();
  return timeline.items.empty() ? nullptr : timeline.items.back().get();
}

}  // namespace

// With trims 2000 to 5000 the length is 3000, or 2500 if the media lasts only 2500. With an open
// end, a start of 2000 and media of 10000 it is 8000.
int32_t LengthAfterLoad(const TimelineItem& item) {
  const OrgInfo& org = item.org;
  if (item.trim_end != -1) {
    const int32_t length = WrapMinus(item.trim_end, item.trim_start);
    // A media duration of 0 sets no limit. An end before the start, such as 5000 to 2000, gives
    // -3000, which is huge as unsigned and so becomes the media duration when that is set.
    if (org.org_duration != 0 && static_cast<uint32_t>(length) > static_cast<uint32_t>(org.org_duration))
      return org.org_duration;
    return length;
  }
  // A start beyond the end of the media gives 0 instead of a negative length.
  if (static_cast<uint32_t>(org.org_duration) >= static_cast<uint32_t>(item.trim_start))
    return WrapMinus(org.org_duration, item.trim_start);
  return 0;
}

uint32_t TotalDuration(const CSimpleEditTimeLine& timeline) {
  uint32_t total = 0;
  // Unusable items take no time, just as in FindItemAt, so the total and the positions agree.
  for (const auto& item : timeline.items)
    if (!item->unusable) total += static_cast<uint32_t>(item->length);
  return total;
}

// Returns null when position lies beyond the last usable item; index is then left unwritten, while
// media_offset is already 0.
TimelineItem* FindItemAt(const CSimpleEditTimeLine& timeline, uint32_t position, int32_t* index,
                         int32_t* media_offset) {
  if (media_offset != nullptr) *media_offset = 0;
  uint32_t start = 0;
  for (size_t i = 0; i < timeline.items.size(); ++i) {
    TimelineItem* item = timeline.items[i].get();
    if (item->unusable) continue;
    const uint32_t end = start + static_cast<uint32_t>(item->length);
    // A boundary belongs to the earlier item. With lengths 3000 and 2000, position 3000 finds the
    // first item at its trim start + 3000, and 3001 finds the second at its trim start + 1.
    if (end >= position) {
      if (media_offset != nullptr)
        *media_offset = static_cast<int32_t>(static_cast<uint32_t>(item->trim_start) + position - start);
      // Counts unusable items too, so it is a valid index into the list.
      if (index != nullptr) *index = static_cast<int32_t>(i);
      return item;
    }
    start = end;
  }
  return nullptr;
}

TimelineItem* NextItem(const CSimpleEditTimeLine& timeline, const TimelineItem* current, int32_t* index) {
  const auto& items = timeline.items;
  size_t i = 0;
  while (i < items.size() && items[i].get() != current) ++i;
  // If current is null or not in the list, i is already at the end here, so the result is null and
  // not the first item.
  for (++i; i < items.size(); ++i) {
    if (items[i]->unusable) continue;
    if (index != nullptr) *index = static_cast<int32_t>(i);
    return items[i].get();
  }
  return nullptr;
}

void FallbackPictureFormat(const CSimpleEditTimeLine& timeline, PackedFrameRate* frame_rate, int32_t* width,
                           int32_t* height, int32_t* aspect) {
  *frame_rate = 0;
  *width = *height = *aspect = 0;
  const TimelineItem* item =
      FormatItem(timeline, [](const TimelineItem& i) { return i.org.org_width != 0 && i.org.org_height != 0; });
  if (item != nullptr) {
    // A crop larger than the picture gives a negative size; only 0 is
    // replaced below.
    *width = WrapMinus(WrapMinus(item->org.org_width, item->crop_right), item->crop_left);
    *height = WrapMinus(WrapMinus(item->org.org_height, item->crop_bottom), item->crop_top);
    *frame_rate = item->org.org_framerate;
    *aspect = item->org.org_aspect;
  }
  // A single zero replaces width, height and rate together; the aspect keeps the item's value.
  if (*width == 0 || *height == 0) {
    *width = kFallbackWidth;
    *height = kFallbackHeight;
    *frame_rate = PackFrameRate(30, 1);
  }
}

void FallbackSoundFormat(const CSimpleEditTimeLine& timeline, int32_t* sample_rate, int32_t* channels) {
  *sample_rate = *channels = 0;
  const TimelineItem* item = FormatItem(
      timeline, [](const TimelineItem& i) { return i.org.org_channels != 0 && i.org.org_samplerate != 0; });
  if (item != nullptr) {
    *sample_rate = item->org.org_samplerate;
    *channels = item->org.org_channels;
  }
  // Both values are replaced even if only one is zero, so an item's value is never paired with a
  // default.
  if (*sample_rate == 0 || *channels == 0) {
    *sample_rate = kFallbackSampleRate;
    *channels = kFallbackChannels;
  }
}

// The result is a numerator over 1001: 25 fps gives 25025, and 25025 / 1001 is 25 again.
uint32_t PackedRateOfFps(double fps) {
  // The low 32 bits of trunc(fps * 1001), for any finite value the file or
  // the setter may have left.
  const double truncated = std::trunc(fps * 1001.0);
  if (!std::isfinite(truncated)) return 0;
  // Casting a double outside the uint32 range is undefined, so it is reduced first. The remainder
  // keeps the sign of its operand, hence the correction below: -1 becomes 4294967295.
  double low = std::fmod(truncated, 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return static_cast<uint32_t>(low);
}

void DescribeMovie(const CSimpleEditTimeLine& timeline, MovieInfo* movie) {
  // Two streams only for mode 0; the table never holds more entries than
  // are filled, whatever the mode field holds.
  const bool has_audio = timeline.mode == kModeVideoAudio || timeline.mode == kModeAudioOnly;
  // An unknown mode counts as video only, which matches the count of 1 below.
  const bool has_video = timeline.mode != kModeAudioOnly;
  const int32_t count = timeline.mode == kModeVideoAudio ? 2 : 1;
  const double seconds = TotalDuration(timeline) / static_cast<double>(kMsPerSecond);

  auto streams = std::make_unique<StreamInfo[]>(static_cast<size_t>(count));  // zeroed
  // Numbers the streams as they are filled: video is 0 and audio 1 when both exist, and a lone
  // stream is 0.
  int32_t next = 0;
  if (has_video) {
    StreamInfo& video = streams[next];
    video.kind = kStreamVideo;
    video.stream_index = next++;
    video.codec_name = kVideoCodec;
    video.duration_seconds = seconds;
    PackedFrameRate fallback_rate = 0;
    bool have_fallback = false;
    // Size and rate fall back separately, so a project may fix one and take the other from its
    // items.
    if (timeline.width != 0 && timeline.height != 0) {
      video.width = timeline.width;
      video.height = timeline.height;
    } else {
      FallbackPictureFormat(timeline, &fallback_rate, &video.width, &video.height, &video.aspect);
      have_fallback = true;
    }
    if (timeline.fps != 0.0) {
      video.frame_rate = PackFrameRate(PackedRateOfFps(timeline.fps), 1001);
    } else {
      if (!have_fallback) {
        int32_t unused_width = 0, unused_height = 0;
        // The size is already set by the project, so only the rate and the aspect are kept from
        // this call.
        FallbackPictureFormat(timeline, &fallback_rate, &unused_width, &unused_height, &video.aspect);
      }
      video.frame_rate = fallback_rate;
    }
  }
  if (has_audio) {
    StreamInfo& audio = streams[next];
    audio.kind = kStreamAudio;
    audio.stream_index = next++;
    audio.duration_seconds = seconds;
    if (timeline.samplerate != 0 && timeline.channels != 0) {
      audio.sample_rate = timeline.samplerate;
      audio.channel_count = timeline.channels;
    } else {
      FallbackSoundFormat(timeline, &audio.sample_rate, &audio.channel_count);
    }
  }
  movie->stream_count = count;
  movie->format_name = kFormatName;
  movie->streams = streams.release();  // given back by FreeMovieStreams
}

void FreeMovieStreams(MovieInfo* movie) {
  // Uses the array form to match how DescribeMovie allocated the table. A null table is fine, so a
  // second call does nothing.
  std::unique_ptr<StreamInfo[]> streams(movie->streams);
  movie->streams = nullptr;
}

}  // namespace AVBased
