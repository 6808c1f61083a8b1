#include "tools/serve/Findings.h"

#include <set>

#include "plugin/HostPtr.h"

namespace seix::serve {

std::vector<Finding> FindProblems(AVBased::IAVHost* host, const AVBased::CSimpleEditTimeLine& model) {
  std::vector<Finding> out;
  std::set<std::string> known, unknown;
  auto offered = [&](const std::string& name) {
    if (known.count(name)) return true;
    if (unknown.count(name)) return false;
    AVBased::HostPtr<AVBased::IComponent> c(host->CreateComponent(name.c_str()));
    (c ? known : unknown).insert(name);
    return static_cast<bool>(c);
  };
  for (size_t i = 0; i < model.items.size(); ++i) {
    const AVBased::TimelineItem& it = *model.items[i];
    const auto at = static_cast<int32_t>(i);
    if (it.unusable) out.push_back({at, "the media '" + it.source + "' cannot be opened; the item is skipped"});
    const int32_t media = it.org.org_duration;
    if (it.trim_end != -1 && it.trim_end <= it.trim_start)
      out.push_back({at, "the trim is empty or reversed (" + std::to_string(it.trim_start) + ".." + std::to_string(it.trim_end) + " ms)"});
    else if (media > 0 && it.trim_start >= media)
      out.push_back({at, "the trim starts at " + std::to_string(it.trim_start) + " ms, after the media's end (" + std::to_string(media) + " ms)"});
    else if (media > 0 && it.trim_end > media)
      out.push_back({at, "the trim ends at " + std::to_string(it.trim_end) + " ms, after the media's end (" + std::to_string(media) + " ms)"});
    if (it.org.org_width > 0 && (it.crop_left + it.crop_right >= it.org.org_width || it.crop_top + it.crop_bottom >= it.org.org_height))
      out.push_back({at, "the crop leaves no picture"});
    if (it.replace_audio_failed) out.push_back({at, "the replacement sound '" + it.replace_audio_source + "' cannot be opened"});
    for (const auto& e : it.video_effects)
      if (!offered(e.name)) out.push_back({at, "the host offers no effect '" + e.name + "'"});
    for (const auto& w : it.watermarks)
      for (const auto& e : w.video_effects)
        if (!offered(e.name)) out.push_back({at, "the host offers no watermark effect '" + e.name + "'"});
  }
  return out;
}

}  // namespace seix::serve
