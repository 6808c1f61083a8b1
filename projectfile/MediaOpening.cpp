/*
 * Works out how each piece of a timeline's media is to be opened: the source text, the importer,
 * the stream to switch off and the start position. Item and sound openings go through Compose,
 * which resolves plain paths against the project folder and leaves sources with a scheme alone.
 * ProbeOpenings gathers the openings needed for probing, using the same predicates that are
 * offered to callers, so both agree on what is probed.
 */
#include "projectfile/MediaOpening.h"

#include <sys/stat.h>

#include "projectfile/SourceLocator.h"
#include "timeline/TimeUnits.h"

namespace AVBased {

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

enum class StreamOff { kNone, kVideo, kAudio };

MediaOpening Compose(const CSimpleEditTimeLine& timeline, const std::string& source, const std::string& importer,
                     StreamOff off) {
  SourceLocator locator(source);
  if (locator.scheme.empty()) locator.path = MediaPathFrom(timeline.project_folder, locator.path);
  if (off == StreamOff::kVideo) locator.DisableVideoStream();
  if (off == StreamOff::kAudio) locator.DisableAudioStream();
  MediaOpening opening;
  opening.source = locator.Compose();
  opening.importer = importer;
  return opening;
}

}  // namespace

std::string MediaPathFrom(const std::string& folder, const std::string& path) {
  // A path that exists as it stands wins over one in the project folder.
  if (folder.empty() || path.empty() || path[0] == '/' || Exists(path)) return path;
  std::string beside = folder;
  if (beside.back() != '/') beside += '/';
  beside += path;
  // With folder "/p" and path "a.mp4" this gives "/p/a.mp4" if that exists; otherwise the path
  // comes back unchanged, so a later error names what the project holds.
  return Exists(beside) ? beside : path;
}

// The timeline's mode decides first. Only when it is neither audio-only nor video-only does a
// replacement sound switch off the item's own audio, and then only for playing; a probe keeps both
// streams.
MediaOpening ItemMediaOpening(const CSimpleEditTimeLine& timeline, const TimelineItem& item, OpeningFor purpose,
                              int32_t position) {
  StreamOff off = StreamOff::kNone;
  if (timeline.mode == kModeAudioOnly) {
    off = StreamOff::kVideo;
  } else if (timeline.mode == kModeVideoOnly) {
    off = StreamOff::kAudio;
  } else if (purpose == OpeningFor::kPlay &&
             (!timeline.replace_audio_source.empty() || !item.replace_audio_source.empty())) {
    // The test is on the texts, not on whether those tracks open.
    off = StreamOff::kAudio;
  }
  MediaOpening opening = Compose(timeline, item.source, item.source_importer, off);
  if (purpose == OpeningFor::kPlay) {
    opening.position = position;
    opening.seeks = position != 0;
  }
  return opening;
}

MediaOpening ItemSoundOpening(const CSimpleEditTimeLine& timeline, const TimelineItem& item, int32_t position) {
  MediaOpening opening = Compose(timeline, item.replace_audio_source, item.replace_audio_importer, StreamOff::kVideo);
  opening.position = WrapMinus(position, item.trim_start);
  // Tested on the position as given, before trim_start is taken into account, so position 0 never
  // asks for a seek.
  opening.seeks = position != 0;
  return opening;
}

MediaOpening TimelineSoundOpening(const CSimpleEditTimeLine& timeline) {
  return Compose(timeline, timeline.replace_audio_source, timeline.replace_audio_importer, StreamOff::kVideo);
}

std::string WatermarkSource(const CSimpleEditTimeLine& timeline, const Watermark& watermark) {
  const std::string& source = watermark.source;
  if (source.find("://") != std::string::npos) return source;
  const size_t query = source.find('?');
  const std::string path = source.substr(0, query);
  const std::string resolved = MediaPathFrom(timeline.project_folder, path);
  // Puts the query back: "logo.png?x=1" in folder "/p" becomes "/p/logo.png?x=1" when that file
  // exists.
  return resolved == path ? source : resolved + source.substr(path.size());
}

bool TimelineSoundInForce(const CSimpleEditTimeLine& timeline) {
  return !timeline.replace_audio_source.empty() && timeline.mode == kModeVideoAudio;
}

bool ProbesItemMedia(const TimelineItem& item) {
  const OrgInfo& org = item.org;
  // One missing dimension is enough, but a known sample rate rules the probe out: 1920 by 0 at
  // rate 0 is probed, 0 by 0 at 48000 is not.
  return (org.org_width == 0 || org.org_height == 0) && org.org_samplerate == 0;
}

bool ProbesItemSound(const CSimpleEditTimeLine& timeline, const TimelineItem& item) {
  // An item's replacement sound is left out while the timeline's own sound is in force.
  return !TimelineSoundInForce(timeline) && timeline.mode == kModeVideoAudio && !item.replace_audio_source.empty();
}

// The order is fixed: the timeline's sound first, then for each item its media followed by its
// sound. Items that need no probe leave no gap, so an index here is not an item index.
std::vector<MediaOpening> ProbeOpenings(const CSimpleEditTimeLine& timeline) {
  std::vector<MediaOpening> openings;
  if (TimelineSoundInForce(timeline)) openings.push_back(TimelineSoundOpening(timeline));
  for (const auto& item : timeline.items) {
    if (ProbesItemMedia(*item)) openings.push_back(ItemMediaOpening(timeline, *item, OpeningFor::kProbe));
    if (ProbesItemSound(timeline, *item)) openings.push_back(ItemSoundOpening(timeline, *item));
  }
  return openings;
}

}  // namespace AVBased
