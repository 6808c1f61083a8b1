// How long items play, where they lie on the timeline, and how the timeline
// describes itself as a movie. Reads the model only.
#pragma once

#include <cstdint>

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// Played length of an item after a load, from its trims and org_duration.
int32_t LengthAfterLoad(const TimelineItem& item);

// Sum of the lengths of the usable items, wrapping at 32 bits.
uint32_t TotalDuration(const CSimpleEditTimeLine& timeline);

// The usable item under `position` (an item's end belongs to it), with the
// offset into its media (trim_start + position - item start); null when none.
TimelineItem* FindItemAt(const CSimpleEditTimeLine& timeline, uint32_t position, int32_t* index,
                         int32_t* media_offset);

// The first usable item after `current`; null when none or when `current` is
// not in the timeline.
TimelineItem* NextItem(const CSimpleEditTimeLine& timeline, const TimelineItem* current, int32_t* index);

void FallbackPictureFormat(const CSimpleEditTimeLine& timeline, PackedFrameRate* frame_rate, int32_t* width,
                           int32_t* height, int32_t* aspect);
void FallbackSoundFormat(const CSimpleEditTimeLine& timeline, int32_t* sample_rate, int32_t* channels);

// The rate of `fps` packed with scale 1001: trunc(fps * 1001), low 32 bits
// kept; 0 for a value that is not finite.
uint32_t PackedRateOfFps(double fps);

// Fills a zeroed MovieInfo; its stream table comes from new[] and is given
// back with FreeMovieStreams.
void DescribeMovie(const CSimpleEditTimeLine& timeline, MovieInfo* movie);
void FreeMovieStreams(MovieInfo* movie);

}  // namespace AVBased
