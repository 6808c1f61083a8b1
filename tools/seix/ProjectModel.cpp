#include "tools/seix/ProjectModel.h"

#include "plugin/BaseException.h"
#include "projectfile/ProjectReader.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

template <class Read>
std::unique_ptr<AVBased::CSimpleEditTimeLine> Load(AVBased::IAVHost* host, const std::string& project, Read read) {
  auto timeline = std::make_unique<AVBased::CSimpleEditTimeLine>(host);
  try {
    read(*timeline);
  } catch (AVBased::CBaseException& e) {
    throw ToolError("cannot read " + project + ": " + e.GetMessage() + " (code " + std::to_string(e.GetCode()) + ")");
  }
  return timeline;
}

}  // namespace

std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project) {
  return Load(host, project, [&](AVBased::CSimpleEditTimeLine& t) { AVBased::ReadProject(project.c_str(), t); });
}

std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project,
                                                        const std::vector<char>& text) {
  return Load(host, project,
              [&](AVBased::CSimpleEditTimeLine& t) { AVBased::ReadProjectFromText(project.c_str(), text, t); });
}

std::unique_ptr<AVBased::CSimpleEditTimeLine> ReadAsWritten(const std::string& project) {
  try {
    return LoadModel(nullptr, project);
  } catch (const ToolError&) {
    return nullptr;
  }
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
