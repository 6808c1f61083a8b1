/*
 * Creates, copies and empties the in-memory project. Copying duplicates the settings and items but
 * shares the host and callback pointers, and Reset is both the way back to an empty project and
 * the destructor's whole work. A new setting needs a line in the copy constructor and in Reset.
 */
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

CSimpleEditTimeLine::CSimpleEditTimeLine(IAVHost* host_object) : host(host_object) {}

CSimpleEditTimeLine::CSimpleEditTimeLine(const CSimpleEditTimeLine& other)
    : ISimpleEditTimeLine(other),
      width(other.width),
      height(other.height),
      pix_fmt(other.pix_fmt),
      fps(other.fps),
      channels(other.channels),
      samplerate(other.samplerate),
      sampleformat(other.sampleformat),
      littlendian(other.littlendian),
      replace_audio_source(other.replace_audio_source),
      replace_audio_importer(other.replace_audio_importer),
      replace_audio_loop(other.replace_audio_loop),
      mode(other.mode),
      host(other.host),
      item_callback(other.item_callback),
      project_folder(other.project_folder) {
  items.reserve(other.items.size());
  // Each item becomes a new object, so adding or removing items in one timeline leaves the other's
  // list alone.
  for (const auto& item : other.items) items.push_back(std::make_unique<TimelineItem>(*item));
}

CSimpleEditTimeLine::~CSimpleEditTimeLine() { Reset(); }

// These values repeat the member initialisers in the header; keep the two in step, or a reset
// project differs from a new one.
void CSimpleEditTimeLine::Reset() {
  fps = 0.0;
  width = height = 0;
  channels = samplerate = 0;
  sampleformat = 0;
  pix_fmt = -1;
  mode = kModeVideoAudio;
  littlendian = true;
  replace_audio_loop = false;
  for (auto& item : items) item.reset();
  items.clear();
  replace_audio_media.reset();
  replace_audio_source.clear();
  replace_audio_importer.clear();
  project_folder.clear();
}

}  // namespace AVBased
