// What the module asks the host to open, in one place: for each item its
// media with the streams the timeline mode needs, its own replacement sound
// track, the timeline's sound track and the watermarks' sources, as the
// source strings OpenMediaSource (or the compositor) gets, and where a play
// seeks them first. The load's probe, the play and a tool's play plan all
// take their strings from here, so they name the same sources.
//
// A relative media path names a file from the current folder; when there is
// none there but one from the folder of the project file the timeline was
// read from, it names that one, so that a host opening a project by its
// path from another folder plays its media.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

struct MediaOpening {
  std::string source;  // as OpenMediaSource gets it
  std::string importer;
  // Where a play reads from first: the media time it is opened at, and
  // whether it is sought there (a first opening at 0 reads from the start).
  int32_t position = 0;
  bool seeks = false;
};

// The load's probe asks for both streams in mode 0, a play not for the
// sound that a replacement track stands in for.
enum class OpeningFor { kProbe, kPlay };

// An item's media; for a play, first opened at `position` ms of it.
MediaOpening ItemMediaOpening(const CSimpleEditTimeLine& timeline, const TimelineItem& item, OpeningFor purpose,
                              int32_t position = 0);
// An item's own replacement track (picture switched off), opened with its
// media at `position` ms of that media; it is sought `position - trim_start`.
MediaOpening ItemSoundOpening(const CSimpleEditTimeLine& timeline, const TimelineItem& item, int32_t position = 0);
// The timeline's replacement track (picture switched off); not sought.
MediaOpening TimelineSoundOpening(const CSimpleEditTimeLine& timeline);
// A watermark's source as the compositor gets it.
std::string WatermarkSource(const CSimpleEditTimeLine& timeline, const Watermark& watermark);

// The load's probe: the timeline's track replaces every item's sound;
// an item lacking its media information is probed; an item's own track is
// probed unless the timeline's replaces it.
bool TimelineSoundInForce(const CSimpleEditTimeLine& timeline);
bool ProbesItemMedia(const TimelineItem& item);
bool ProbesItemSound(const CSimpleEditTimeLine& timeline, const TimelineItem& item);
// Every opening of the load's probe, in its order.
std::vector<MediaOpening> ProbeOpenings(const CSimpleEditTimeLine& timeline);

// `path` as it names a file: unchanged when it is absolute, empty, exists
// from the current folder, or `folder` is empty; `folder`/`path` when only
// that exists.
std::string MediaPathFrom(const std::string& folder, const std::string& path);

}  // namespace AVBased
