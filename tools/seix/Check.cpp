// seix check: every problem of a project at once. First the document itself
// (XML errors, unknown names with the nearest known one, values that do not
// read as their type, elements the reader skips), then what the module's
// reader made of it against the host: media that is missing or lacks a
// stream the mode needs, trims outside the media, effects the host does not
// know. Exit status: 0 clean, 1 problems found, 2 the project could not be read.
#include <sys/stat.h>
#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <set>

#include "projectfile/SourceLocator.h"
#include "tools/seix/Commands.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"

namespace seix {

namespace {

struct Problem {
  int row = 0;  // 0 = no place in the document
  int column = 0;
  std::string text;
};

class Checker {
 public:
  explicit Checker(AVBased::IAVHost* host) : host_(host) {}

  void At(const TiXmlBase& node, const std::string& text) { problems_.push_back({node.Row(), node.Column(), text}); }
  void Add(const std::string& text) { problems_.push_back({0, 0, text}); }
  const std::vector<Problem>& problems() const { return problems_; }

  void Document(const TiXmlDocument& doc);
  void Model(const AVBased::CSimpleEditTimeLine& timeline);

 private:
  void Element(const TiXmlElement& e, const std::string& parent);
  void Value(const TiXmlElement& e, const TiXmlAttribute& a, const KnownAttribute& known);
  void Media(const std::string& what, const std::string& source, const std::string& importer, int32_t mode,
             bool needs_stream_check);
  void Effect(const std::string& what, const std::string& name);

  AVBased::IAVHost* host_;
  std::vector<Problem> problems_;
  std::set<std::string> known_effects_, unknown_effects_;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Checker::Document(const TiXmlDocument& doc) {
  const TiXmlElement* root = doc.RootElement();
  const TiXmlElement* seix = doc.FirstChildElement("seix");
  if (seix == nullptr) {
    if (root != nullptr) At(*root, "the root element is <" + std::string(root->Value()) + ">, not <seix>");
    else Add("the document has no element");
    return;
  }
  for (const TiXmlElement* e = doc.FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    if (e != seix) At(*e, "<" + std::string(e->Value()) + "> beside <seix> is ignored");
  Element(*seix, "");
  if (seix->FirstChildElement("timeline") == nullptr) At(*seix, "<seix> has no <timeline>; the project cannot be read");
}

void Checker::Element(const TiXmlElement& e, const std::string& parent) {
  const std::string name = e.Value();
  const KnownElement* known = FindKnownElement(name, parent);
  if (known == nullptr) {
    std::vector<std::string> names;
    for (const KnownElement& k : KnownElements())
      if (parent == k.parent) names.push_back(k.name);
    std::string text = "unknown element <" + name + "> under <" + parent + "> is ignored";
    const std::string near = NearestName(name, names);
    if (!near.empty()) text += "; did you mean <" + near + ">?";
    At(e, text);
    return;
  }
  std::vector<std::string> attribute_names;
  for (const KnownAttribute& k : known->attributes) attribute_names.push_back(k.name);
  for (const TiXmlAttribute* a = e.FirstAttribute(); a != nullptr; a = a->Next()) {
    const KnownAttribute* k = nullptr;
    for (const KnownAttribute& candidate : known->attributes)
      if (a->NameTStr() == candidate.name) k = &candidate;
    if (k == nullptr) {
      std::string text = "unknown attribute " + std::string(a->Name()) + " of <" + name + "> is ignored";
      const std::string near = NearestName(a->Name(), attribute_names);
      if (!near.empty()) text += "; did you mean " + near + "?";
      At(*a, text);
    } else {
      Value(e, *a, *k);
    }
  }
  for (const KnownAttribute& k : known->attributes)
    if (k.required && e.Attribute(k.name) == nullptr)
      At(e, "<" + name + "> without " + k.name + " is skipped by the reader");

  std::set<std::string> seen;
  for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string child = c->Value();
    const bool single = child == "timeline" || child == "video_effects" || child == "watermarks";
    if (single && !seen.insert(child).second) {
      At(*c, "a second <" + child + "> under <" + name + "> is ignored; only the first is read");
      continue;
    }
    Element(*c, name);
  }
}

void Checker::Value(const TiXmlElement& e, const TiXmlAttribute& a, const KnownAttribute& known) {
  const std::string v = a.Value();
  const std::string where = std::string(a.Name()) + " of <" + e.Value() + ">";
  if (known.type == ValueType::kString) return;
  const char* begin = v.c_str();
  char* end = nullptr;
  errno = 0;
  if (known.type == ValueType::kNumber) {
    std::strtod(begin, &end);
  } else {
    const long long n = std::strtoll(begin, &end, 10);
    if (end != begin && *end == '\0') {
      if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return At(a, where + " = " + Quote(v) + " is outside the 32-bit range");
      if (known.type == ValueType::kInteger16 && (n < 0 || n > 65535))
        return At(a, where + " = " + Quote(v) + " keeps only its low 16 bits (reads as " + std::to_string(n & 0xFFFF) + ")");
      if (where == "mode of <timeline>" && (n < 0 || n > 2)) return At(a, "mode = " + Quote(v) + " reads as 0 (video and audio)");
    }
  }
  while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (end == begin || (end != nullptr && *end != '\0')) {
    const char* type = known.type == ValueType::kNumber ? "a number" : known.type == ValueType::kBoolean ? "0 or 1" : "an integer";
    At(a, where + " = " + Quote(v) + " is not " + type + (end == begin ? " (reads as 0)" : " (the rest is ignored)"));
  }
}

// How much of a media file's end check reads, ms.
constexpr int32_t kTailCheckMs = 1000;

void Checker::Media(const std::string& what, const std::string& source, const std::string& importer, int32_t mode,
                    bool needs_stream_check) {
  if (source.empty()) return Add(what + " has no source");
  const AVBased::SourceLocator locator(source);
  struct stat st {};
  if (locator.scheme.empty() && stat(locator.path.c_str(), &st) != 0)
    return Add(what + ": media " + Quote(locator.path) + " is missing");
  int32_t value = 0, video = -1, audio = -1;
  AVBased::HostPtr<AVBased::IAVSource> media(
      host_->OpenMediaSource(source.c_str(), importer.c_str(), &value, &video, &audio, nullptr));
  if (!media) return Add(what + ": the host cannot open " + Quote(source) + ": " + ThreadErrorText());
  // A cut-off file still states its whole length; reading its last second tells.
  const int32_t duration = media->GetDuration();
  if (duration > kTailCheckMs) {
    media->Seek(static_cast<uint32_t>(duration - kTailCheckMs));
    AVBased::IRawAudioFrame* tail_audio = nullptr;
    AVBased::IRawVideoFrame* tail_video = nullptr;
    uint32_t flags = 0;
    if (!media->Read(&tail_audio, &tail_video, &flags, 0))
      Add(what + ": " + Quote(source) + " ends before its stated length of " + std::to_string(duration) +
          " ms (truncated or damaged)");
  }
  if (!needs_stream_check) return;
  if (mode == 2 && audio == -1) Add(what + ": " + Quote(source) + " has no audio stream, which mode 2 (audio only) needs");
  if (mode != 2 && video == -1)
    Add(what + ": " + Quote(source) + " has no video stream, which mode " + std::to_string(mode) + " needs");
}

void Checker::Effect(const std::string& what, const std::string& name) {
  if (known_effects_.count(name) != 0) return;
  if (unknown_effects_.count(name) == 0) {
    AVBased::HostPtr<AVBased::IComponent> component(host_->CreateComponent(name.c_str()));
    if (component) {
      known_effects_.insert(name);
      return;
    }
    unknown_effects_.insert(name);
  }
  Add(what + ": the host knows no effect " + Quote(name));
}

void Checker::Model(const AVBased::CSimpleEditTimeLine& t) {
  if (t.mode == 0 && !t.replace_audio_source.empty())
    Media("the timeline's replacement sound", t.replace_audio_source, t.replace_audio_importer, 2, true);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const AVBased::TimelineItem& it = *t.items[i];
    const std::string what = "item " + std::to_string(i);
    const size_t before = problems_.size();
    Media(what, it.source, it.source_importer, t.mode, true);
    if (problems_.size() == before && it.unusable) Add(what + ": the module could not open its media");
    if (t.mode == 0 && !it.replace_audio_source.empty() && t.replace_audio_source.empty())
      Media(what + "'s replacement sound", it.replace_audio_source, it.replace_audio_importer, 2, true);

    const int32_t duration = it.org.org_duration;
    if (it.trim_start < 0) Add(what + ": trim_start " + std::to_string(it.trim_start) + " is negative");
    if (it.trim_end != -1 && it.trim_end <= it.trim_start)
      Add(what + ": trim_end " + std::to_string(it.trim_end) + " is not after trim_start " + std::to_string(it.trim_start));
    if (!it.unusable && duration > 0) {
      if (it.trim_start >= duration)
        Add(what + ": trim_start " + std::to_string(it.trim_start) + " is at or past the end of its media (" +
            std::to_string(duration) + " ms)");
      if (it.trim_end > duration)
        Add(what + ": trim_end " + std::to_string(it.trim_end) + " is past the end of its media (" +
            std::to_string(duration) + " ms)");
    }
    if (it.org.org_width > 0 && it.crop_left + it.crop_right >= it.org.org_width)
      Add(what + ": crop_left + crop_right leave no picture of its " + std::to_string(it.org.org_width) + " pixels");
    if (it.org.org_height > 0 && it.crop_top + it.crop_bottom >= it.org.org_height)
      Add(what + ": crop_top + crop_bottom leave no picture of its " + std::to_string(it.org.org_height) + " pixels");

    if (t.mode == 2) continue;  // effects and watermarks are not used without pictures
    for (const auto& e : it.video_effects) Effect(what, e.name);
    for (size_t w = 0; w < it.watermarks.size(); ++w) {
      const AVBased::Watermark& wm = it.watermarks[w];
      const std::string wwhat = what + " watermark " + std::to_string(w);
      if (wm.text.empty()) Media(wwhat, wm.source, "", 1, false);
      for (const auto& e : wm.video_effects) Effect(wwhat, e.name);
    }
  }
}

int Run(const Args& args) {
  const std::string shown = TakeProjectName(args, "check");
  const std::string project = AbsolutePath(shown);
  TiXmlDocument doc(project.c_str());
  if (!doc.LoadFile()) {
    if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) throw ToolError("cannot read " + shown, 2);
    std::printf("%s:%d:%d: XML error: %s\n", shown.c_str(), doc.ErrorRow(), doc.ErrorCol(), doc.ErrorDesc());
    std::printf("1 problem\n");
    return 1;
  }
  Session session = MakeSession(args);
  Checker checker(session.host());
  checker.Document(doc);
  EnterProjectFolder(project);
  const TiXmlElement* seix = doc.FirstChildElement("seix");
  if (seix != nullptr && seix->FirstChildElement("timeline") != nullptr) {
    const auto model = LoadModel(session.host(), project);
    checker.Model(*model);
  }
  for (const Problem& p : checker.problems()) {
    if (p.row > 0) std::printf("%s:%d:%d: %s\n", shown.c_str(), p.row, p.column, p.text.c_str());
    else std::printf("%s: %s\n", shown.c_str(), p.text.c_str());
  }
  const size_t n = checker.problems().size();
  if (n == 0) {
    if (!args.Has("quiet")) std::printf("%s: no problems\n", shown.c_str());
    return 0;
  }
  std::printf("%zu problem%s\n", n, n == 1 ? "" : "s");
  return 1;
}

}  // namespace

Command CheckCommand() {
  std::vector<OptionDef> options = {{"quiet", 'q', nullptr, "print nothing when there are no problems"}};
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"check", "PROJECT", "Report every problem of a project at once.",
           "Finds XML errors (with line and column), unknown elements and attributes (with the\n"
           "nearest known name), values that do not read as their type, missing media, media\n"
           "without a stream the mode needs, trims outside the media, crops that leave nothing,\n"
           "and effects the host does not know.\n"
           "Exit status: 0 clean, 1 problems found, 2 the project could not be read.",
           options},
          Run};
}

}  // namespace seix
