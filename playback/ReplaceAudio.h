// The timeline's own replacement sound track of a playing copy.
#pragma once

#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// Opens the copy's replace_audio_source (video stream disabled) into its
// replace_audio_media; null when it is empty or the host refuses it. Never
// throws: a failure is left in the thread's error object.
void OpenReplaceAudio(CSimpleEditTimeLine& timeline);

}  // namespace AVBased
