#include "tools/seix/ProjectModel.h"

#include "plugin/BaseException.h"
#include "projectfile/ProjectReader.h"
#include "tools/seix/Session.h"

namespace seix {

std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project) {
  auto timeline = std::make_unique<AVBased::CSimpleEditTimeLine>(host);
  try {
    AVBased::ReadProject(project.c_str(), *timeline);
  } catch (AVBased::CBaseException& e) {
    throw ToolError("cannot read " + project + ": " + e.GetMessage() + " (code " + std::to_string(e.GetCode()) + ")");
  }
  return timeline;
}

std::vector<uint32_t> ItemStarts(const AVBased::CSimpleEditTimeLine& timeline) {
  std::vector<uint32_t> starts;
  uint32_t at = 0;
  for (const auto& item : timeline.items) {
    starts.push_back(at);
    if (!item->unusable) at += static_cast<uint32_t>(item->length);
  }
  return starts;
}

const char* ModeName(int32_t mode) {
  switch (mode) {
    case 0: return "video and audio";
    case 1: return "video only";
    case 2: return "audio only";
    default: return "unknown";
  }
}

}  // namespace seix
