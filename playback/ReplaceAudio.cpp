/*
 * Swaps the replacement track a timeline holds open for the one it now names, under a guard that
 * stops failures here.
 */
#include "playback/ReplaceAudio.h"

#include "plugin/ErrorCodes.h"
#include "plugin/Guard.h"
#include "projectfile/MediaOpening.h"

namespace AVBased {

void OpenReplaceAudio(CSimpleEditTimeLine& timeline) {
  // Released before the empty test, so a timeline naming no track ends up holding none.
  timeline.replace_audio_media.reset();
  if (timeline.replace_audio_source.empty()) return;
  GuardedVoid(__LINE__, kUnitImporter, [&] {
    const MediaOpening track = TimelineSoundOpening(timeline);
    int32_t value = 0;
    int32_t video_stream = -1;
    int32_t audio_stream = -1;
    timeline.replace_audio_media.reset(timeline.host->OpenMediaSource(
        track.source.c_str(), track.importer.c_str(), &value, &video_stream, &audio_stream, nullptr));
  });
}

}  // namespace AVBased
