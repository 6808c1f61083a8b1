/*
 * Turns a project, from its file or from text already read, into the module's timeline model, and
 * derives item start times and the files the project depends on from that model. Both LoadModel
 * overloads go through Load, which reports a reader exception as ToolError. ReadAsWritten and the
 * path-only FilesOfProject load with a null host and catch that ToolError, answering null or a
 * list holding just the project. No state is kept between calls.
 */
#include "tools/seix/ProjectModel.h"

#include "plugin/BaseException.h"
#include "projectfile/ProjectReader.h"
#include "projectfile/XmlNesting.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

template <class Read>
std::unique_ptr<AVBased::CSimpleEditTimeLine> Load(AVBased::IAVHost* host, const std::string& project, Read read) {
  auto timeline = std::make_unique<AVBased::CSimpleEditTimeLine>(host);
  try {
    // If this throws, the half-filled timeline is freed with its unique_ptr, so callers get a
    // complete model or none.
    read(*timeline);
  } catch (AVBased::CBaseException& e) {
    throw ToolError("cannot read " + project + ": " + e.GetMessage() +
                    (VerboseMessages() ? " (code " + std::to_string(e.GetCode()) + ")" : std::string()));
  }
  return timeline;
}

}  // namespace

std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project) {
  return Load(host, project, [&](AVBased::CSimpleEditTimeLine& t) { AVBased::ReadProject(project.c_str(), t); });
}

std::unique_ptr<AVBased::CSimpleEditTimeLine> LoadModel(AVBased::IAVHost* host, const std::string& project,
                                                        const std::string& text) {
  // A zero-filled tail of one NUL plus kXmlTextPadding bytes follows the text. The buffer is
  // captured by reference, which holds because Load runs the lambda before it returns.
  std::vector<char> padded(text.begin(), text.end());
  padded.resize(text.size() + 1 + AVBased::kXmlTextPadding, '\0');
  return Load(host, project,
              [&](AVBased::CSimpleEditTimeLine& t) { AVBased::ReadProjectFromText(project.c_str(), padded, t); });
}

std::unique_ptr<AVBased::CSimpleEditTimeLine> ReadAsWritten(const std::string& project) {
  try {
    return LoadModel(nullptr, project);
  } catch (const ToolError&) {
    return nullptr;
  }
}

std::unique_ptr<AVBased::CSimpleEditTimeLine> ReadAsWritten(const std::string& project, const std::string& text) {
  try {
    return LoadModel(nullptr, project, text);
  } catch (const ToolError&) {
    return nullptr;
  }
}

std::vector<uint32_t> ItemStarts(const AVBased::CSimpleEditTimeLine& timeline) {
  std::vector<uint32_t> starts;
  uint32_t at = 0;
  for (const auto& item : timeline.items) {
    starts.push_back(at);
    // Lengths 1000, 500 (unusable) and 2000 give starts 0, 1000 and 1000: the result keeps one
    // entry per item, so its indexes match timeline.items.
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

std::vector<KeptFile> FilesOfProject(const AVBased::CSimpleEditTimeLine& t, const std::string& project) {
  const std::string folder = FolderOf(project);
  // The project comes first, whatever the timeline names. A file used by several items is listed
  // once for each use, with its own role.
  std::vector<KeptFile> files{{project, "the project"}};
  auto add = [&](const std::string& source, const std::string& role) {
    const std::string path = LocalFileOf(source, folder);
    // An empty path means an unset source or a protocol URL, neither of which is a local file to
    // keep.
    if (!path.empty()) files.push_back({path, role});
  };
  add(t.replace_audio_source, "the timeline's replacement sound");
  for (size_t i = 0; i < t.items.size(); ++i) {
    const AVBased::TimelineItem& it = *t.items[i];
    const std::string item = "item " + std::to_string(i);
    add(it.source, "the media of " + item);
    add(it.replace_audio_source, item + "'s replacement sound");
    for (size_t w = 0; w < it.watermarks.size(); ++w)
      add(it.watermarks[w].source, "watermark " + std::to_string(w) + " of " + item);
  }
  return files;
}

std::vector<KeptFile> FilesOfProject(const std::string& project) {
  try {
    // The temporary model lives until the call has returned, and the list holds its own strings.
    return FilesOfProject(*LoadModel(nullptr, project), project);
  } catch (const ToolError&) {
    return {{project, "the project"}};
  }
}

}  // namespace seix
