/*
 * Turns a project file into a list of findings, each saying where and why it would not play as
 * written. The text is tested for nesting depth, parsed with TinyXML and walked against the tables
 * of known names; then it is loaded again through LoadModel, so that its values, media, trims,
 * effects and watermarks can be tried against the host. One Checker collects the findings of both
 * passes. The render and edit entry points run the same path and differ in which findings they
 * print and when they throw.
 */
#include "tools/seix/ProjectCheck.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/avbase/FormatCodes.h"
#include "platform/host/TextRender.h"
#include "projectfile/MediaOpening.h"
#include "projectfile/ProjectReader.h"
#include "projectfile/SourceLocator.h"
#include "projectfile/XmlNesting.h"
#include "timeline/TimelineTiming.h"
#include "tools/seix/EffectCheck.h"
#include "tools/seix/FontFile.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/MediaCheck.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Ranges.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

// A text clip's size is known only once drawn; its effects are tried on a
// picture of about one line's size.
constexpr PictureForm kTextClipForm{AVBased::kPixRGBA, 256, 64};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Findings are appended in the order the checks run and are not merged or sorted. Model relies on
// this: it compares the size of findings_ before and after a step to learn whether that step
// reported something.
class Checker {
 public:
  Checker(AVBased::IAVHost* host, const CheckOptions& options)
      : media_(host, options.decode_media ? MediaReading::kStartAndEnd : MediaReading::kOpenOnly), effects_(host) {}

  // TinyXML counts rows from 1, so a positive row marks a finding about the document's text.
  // FormatFinding and RefuseBadEdit tell such findings from those of Add by it.
  void At(const TiXmlBase& node, const std::string& text) { findings_.push_back({node.Row(), node.Column(), -1, text}); }
  void Add(int32_t item, const std::string& text) { findings_.push_back({0, 0, item, text}); }
  std::vector<Finding>& findings() { return findings_; }

  void Document(const TiXmlDocument& doc);
  void Model(const AVBased::CSimpleEditTimeLine& timeline);
  // The checks that need neither the host nor media. ValueFindings runs them on a Checker with a
  // null host, so nothing called from here may go through media_ or effects_.
  void Values(const AVBased::CSimpleEditTimeLine& t) {
    Ranges(t);
    Output(t);
  }

 private:
  void Element(const TiXmlElement& e, const std::string& parent);
  void Value(const TiXmlElement& e, const TiXmlAttribute& a, const KnownAttribute& known);
  void Ranges(const AVBased::CSimpleEditTimeLine& t);
  void Output(const AVBased::CSimpleEditTimeLine& t);
  // The facts of a source, with a finding for each reason it would not
  // play; null when it cannot be opened. `mode` says which streams it must
  // have (2: sound; 0, 1: pictures); `sound` whether its sound is played;
  // `part`, for an item's own media, what of it the item plays.
  const MediaFacts* Media(int32_t item, const std::string& what, const std::string& source,
                          const std::string& importer, int32_t mode, bool sound,
                          const AVBased::MediaOpening* loaded = nullptr, const PlayedPart* part = nullptr);
  void Effect(int32_t item, const std::string& what, const std::string& name, const AVBased::EffectParams& params,
              int32_t duration, const PictureForm& form);

  MediaChecker media_;
  EffectChecker effects_;
  std::vector<Finding> findings_;
};

void Checker::Document(const TiXmlDocument& doc) {
  const TiXmlElement* root = doc.RootElement();
  const TiXmlElement* seix = doc.FirstChildElement("seix");
  if (seix == nullptr) {
    if (root != nullptr) At(*root, "the root element is <" + std::string(root->Value()) + ">, not <seix>");
    else Add(Finding::kTimeline, "the document has no element");
    // Nothing below can be walked without <seix>. CheckProjectText tests for the same element
    // again before it loads the model.
    return;
  }
  for (const TiXmlElement* e = doc.FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    if (e != seix) At(*e, "<" + std::string(e->Value()) + "> beside <seix> is ignored");
  // The empty parent name is what the table lookup gets for the outermost element.
  Element(*seix, "");
  if (seix->FirstChildElement("timeline") == nullptr) At(*seix, "<seix> has no <timeline>; the project cannot be read");
}

// Checks one element and recurses into its children with its own name as their parent. The
// recursion is as deep as the document, which CheckProjectText has bounded before parsing. An
// unknown element ends the descent, so its contents add no findings of their own.
void Checker::Element(const TiXmlElement& e, const std::string& parent) {
  const std::string name = e.Value();
  const KnownElement* known = FindKnownElement(name, parent);
  if (known == nullptr) {
    std::vector<std::string> names;
    // Only names allowed under this same parent are offered, so the suggestion is one that would
    // be accepted in this place.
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
  // An attribute that is present but empty passes here, because Attribute returns null only for
  // one that is absent; Value judges what it holds.
  for (const KnownAttribute& k : known->attributes)
    if (k.required && e.Attribute(k.name) == nullptr)
      At(e, "<" + name + "> without " + k.name + " is skipped by the reader");

  std::set<std::string> seen;
  for (const TiXmlElement* c = e.FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    const std::string child = c->Value();
    // These three are read once per parent, while other children, such as items, may repeat. A
    // second one is reported and not descended into, so faults inside it are not listed as if they
    // mattered.
    const bool single = child == "timeline" || child == "video_effects" || child == "watermarks";
    if (single && !seen.insert(child).second) {
      At(*c, "a second <" + child + "> under <" + name + "> is ignored; only the first is read");
      continue;
    }
    Element(*c, name);
  }
}

// Reports a value that does not read as its type, and says what it reads as instead. The
// conversion leaves `end` at the first character it could not use, and the tests below work from
// that position.
void Checker::Value(const TiXmlElement& e, const TiXmlAttribute& a, const KnownAttribute& known) {
  const std::string v = a.Value();
  const std::string where = std::string(a.Name()) + " of <" + e.Value() + ">";
  if (known.type == ValueType::kString) return;
  const char* begin = v.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would pass for ERANGE.
  errno = 0;
  if (known.type == ValueType::kNumber) {
    std::strtod(begin, &end);
  } else {
    const long long n = std::strtoll(begin, &end, 10);
    if (end != begin && *end == '\0') {
      if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return At(a, where + " = " + Quote(v) + " is outside the 32-bit range");
      // The low 16 bits are what remains: 70000 is reported as reading as 4464, and -1 as 65535.
      if (known.type == ValueType::kInteger16 && (n < 0 || n > 65535))
        return At(a, where + " = " + Quote(v) + " keeps only its low 16 bits (reads as " + std::to_string(n & 0xFFFF) + ")");
      // The comparison with `where` ties this rule to one attribute of one element; a mode
      // elsewhere is not touched by it.
      if (where == "mode of <timeline>" && (n < 0 || n > 2)) return At(a, "mode = " + Quote(v) + " reads as 0 (video and audio)");
    }
  }
  while (end != nullptr && *end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Trailing white space was skipped above, so "12 " passes. "12px" stops at the p and is reported
  // with the rest ignored; "abc" and an empty value leave `end` at `begin` and are reported as
  // reading as 0.
  if (end == begin || (end != nullptr && *end != '\0')) {
    const char* type = known.type == ValueType::kNumber ? "a number" : known.type == ValueType::kBoolean ? "0 or 1" : "an integer";
    At(a, where + " = " + Quote(v) + " is not " + type + (end == begin ? " (reads as 0)" : " (the rest is ignored)"));
  }
}

// Returns null only when there is no source or it would not open; otherwise the facts come back
// even if findings were added. Model holds the returned pointer while it makes further calls for
// other sources, so media_.Facts has to return references that stay valid across calls.
const MediaFacts* Checker::Media(int32_t item, const std::string& what, const std::string& source,
                                 const std::string& importer, int32_t mode, bool sound,
                                 const AVBased::MediaOpening* loaded, const PlayedPart* part) {
  if (source.empty()) {
    Add(item, what + " has no source");
    return nullptr;
  }
  // With an opening at hand, its own source and importer go along with the written ones, and the
  // mode picks the kind of stream to look for: sound for 2, pictures for 0 and 1.
  const MediaFacts& f =
      loaded == nullptr ? media_.Facts(source, importer)
                        : media_.Facts(source, importer, loaded->source, loaded->importer,
                                       mode == 2 ? AVMediaKind::kSound : AVMediaKind::kPictures);
  if (!f.unopened.empty()) {
    Add(item, what + ": " + f.unopened);
    return nullptr;
  }
  const std::string named = what + ": " + Quote(source);
  // Without any stream the tests below would only repeat the same problem in other words, so the
  // check ends here.
  if (f.video_stream == -1 && f.audio_stream == -1) {
    Add(item, named + " opens no picture and no sound stream");
    return &f;
  }
  if (mode == 2 && f.audio_stream == -1) Add(item, named + " has no audio stream, which mode 2 (audio only) needs");
  if (mode != 2 && f.video_stream == -1)
    Add(item, named + " has no video stream, which mode " + std::to_string(mode) + " needs");
  if (!f.read_error.empty()) {
    Add(item, named + " cannot be decoded: " + f.read_error);
    return &f;
  }
  // Media that was only opened has no decoding results. Without this return the tests below would
  // call its streams damaged.
  if (!f.decoded) return &f;
  // A negative picture code means that no picture came out of the decoder.
  if (mode != 2 && f.video_stream != -1 && f.picture_code < 0)
    Add(item, named + " has a video stream but no picture of it can be decoded (damaged data)");
  if ((mode == 2 || sound) && f.audio_stream != -1 && !f.sound_decoded)
    Add(item, named + " has an audio stream but no sound of it can be decoded (damaged data)");
  // Early end and shortfall are alternatives, so a file that is cut short gets one finding rather
  // than two. The end is raised to 0 so that a negative end_ms is not printed as a time.
  if (f.EndsEarly())
    Add(item, named + " ends at " + std::to_string(std::max<int64_t>(f.end_ms, 0)) + " ms, before its stated length of " +
                  std::to_string(f.duration_ms) + " ms (its data is cut short or damaged)");
  else if (part != nullptr)
    if (const std::string short_of = PlayedShortfall(f, *part); !short_of.empty()) Add(item, named + ": " + short_of);
  return &f;
}

void Checker::Effect(int32_t item, const std::string& what, const std::string& name,
                     const AVBased::EffectParams& params, int32_t duration, const PictureForm& form) {
  for (const std::string& problem : effects_.Problems(name, params, duration, form)) Add(item, what + ": " + problem);
}

void Checker::Ranges(const AVBased::CSimpleEditTimeLine& t) {
  const auto add = [&](const std::string& what, const std::string& problem) {
    if (!problem.empty()) Add(Finding::kTimeline, "timeline " + what + " " + problem);
  };
  // Mode 2 plays no pictures and mode 1 no sound, so the settings of the kind left out are not
  // judged. Mode 0 passes both tests.
  if (t.mode != 2) {
    add("fps", FrameRateProblem(t.fps, true));
    // A zero side leaves the picture size to the items. Output then checks the size that results.
    if (t.width != 0 && t.height != 0) add("width x height", PictureSizeProblem(t.width, t.height, false));
    add("pix_fmt", PixelFormatProblem(t.pix_fmt));
  }
  if (t.mode != 1) {
    add("samplerate", SampleRateProblem(t.samplerate, true));
    add("channels", ChannelsProblem(t.channels, true));
    add("sampleformat", SampleFormatProblem(t.sampleformat));
  }
}

// What the movie description gives where the timeline leaves the output to
// the items.
void Checker::Output(const AVBased::CSimpleEditTimeLine& t) {
  // Also keeps the size() - 1 below from wrapping around on an empty list.
  if (t.items.empty()) return;
  // The first item with both sides known is taken. If there is none, the last item stands and the
  // finding is attached to it.
  size_t picked = t.items.size() - 1;
  for (size_t i = 0; i < t.items.size(); ++i)
    if (t.items[i]->org.org_width != 0 && t.items[i]->org.org_height != 0) {
      picked = i;
      break;
    }
  // Found by the item the description takes them from.
  const int32_t item = static_cast<int32_t>(picked);
  const std::string from = " (from item " + std::to_string(picked) + "'s media; ";
  if (t.mode != 2) {
    AVBased::PackedFrameRate rate = 0;
    int32_t width = 0, height = 0, aspect = 0;
    AVBased::FallbackPictureFormat(t, &rate, &width, &height, &aspect);
    if (t.width == 0 || t.height == 0) {
      const std::string p = PictureSizeProblem(width, height, false);
      if (!p.empty()) Add(item, "the output picture size " + p + from + "set the timeline's width and height)");
    }
    // The scale is the divisor in the next line, so a zero scale has to be excluded first. A rate
    // of 30000 over a scale of 1001 is tested as about 29.97.
    if (t.fps == 0 && AVBased::FrameRateScale(rate) != 0) {
      const std::string p = FrameRateProblem(static_cast<double>(AVBased::FrameRateRate(rate)) / AVBased::FrameRateScale(rate), false);
      if (!p.empty()) Add(item, "the output frame rate " + p + from + "set the timeline's fps)");
    }
  }
  if (t.mode != 1 && (t.samplerate == 0 || t.channels == 0)) {
    // Sound has a search of its own because it may come from another item than the pictures: if
    // item 0 is silent and item 1 has sound, the size is blamed on item 0 and the sample rate on
    // item 1.
    size_t heard = t.items.size() - 1;
    for (size_t i = 0; i < t.items.size(); ++i)
      if (t.items[i]->org.org_samplerate != 0 && t.items[i]->org.org_channels != 0) {
        heard = i;
        break;
      }
    int32_t rate = 0, channels = 0;
    AVBased::FallbackSoundFormat(t, &rate, &channels);
    const std::string r = SampleRateProblem(rate, false), c = ChannelsProblem(channels, false);
    const std::string of = " (from item " + std::to_string(heard) + "'s media; set the timeline's ";
    if (!r.empty()) Add(static_cast<int32_t>(heard), "the output sample rate " + r + of + "samplerate)");
    if (!c.empty()) Add(static_cast<int32_t>(heard), "the output channel count " + c + of + "channels)");
  }
}

// The pictures an item's effects get: the timeline's picture conversion
// comes first, else the media's pictures in a direct format.
PictureForm ItemPictureForm(const AVBased::CSimpleEditTimeLine& t, const AVBased::TimelineItem& it,
                            const MediaFacts* facts) {
  // An empty form stands for pictures whose format or size is not known; it is passed on to the
  // effect checks like any other.
  if (facts == nullptr || facts->video_stream == -1) return {};
  PictureForm form{facts->picture_code, facts->width, facts->height};
  // Not decoded: the size the probe found, in the commonest format.
  if (!facts->decoded) form = {AVBased::kPixYUV420P, it.org.org_width, it.org.org_height};
  if (form.code < 0) return {};
  // A pix_fmt of -1 leaves the format to the media. With a format set, a full timeline size
  // applies as well: a 1920x1080 item on a 1280x720 timeline gives 1280x720. With -1 the item
  // keeps 1920x1080.
  if (t.pix_fmt != -1) {
    form.code = t.pix_fmt;
    if (t.width != 0 && t.height != 0) form = {t.pix_fmt, t.width, t.height};
  } else if (!AVBased::IsDirectPixelFormat(form.code)) {
    form.code = vorel::NearestDirectCode(vorel::ToAVPixelFormat(form.code));
  }
  // A format without an AVPixelFormat, or a size out of range, cannot make a trial picture, so the
  // form is given up as unknown.
  if (vorel::ToAVPixelFormat(form.code) == AV_PIX_FMT_NONE || !PictureSizeProblem(form.width, form.height, false).empty())
    return {};
  return form;
}

// A watermark's picture as its effects get it: RGBA at its placed size.
PictureForm WatermarkForm(const AVBased::Watermark& wm, const MediaFacts* facts) {
  // The size of the content itself, used for sides the watermark leaves open: the decoded
  // picture's, or the assumed line of text when there is no source.
  int64_t cw = 0, ch = 0;
  if (!wm.source.empty()) {
    if (facts == nullptr || facts->picture_code < 0) return {};  // not decoded: the size is not known
    cw = facts->width;
    ch = facts->height;
  } else {
    cw = kTextClipForm.width;
    ch = kTextClipForm.height;
  }
  // Both ways of leaving a side open become 0, so the cases below have one value to test.
  const auto side = [](int32_t v) { return v == kOwnWatermarkSize || v == 0 ? 0 : int64_t{v}; };
  // One open side follows the content's proportions: a 400x200 picture with width 100 gets height
  // 100 * 200 / 400 = 50. Very flat content would round to 0 and is raised to 1, as with 1000x2 at
  // width 100. The 64-bit type keeps the products from overflowing.
  int64_t w = side(wm.width), h = side(wm.height);
  if (w == 0 && h == 0) w = cw, h = ch;
  else if (w == 0) w = std::max<int64_t>(1, h * cw / std::max<int64_t>(ch, 1));
  else if (h == 0) h = std::max<int64_t>(1, w * ch / std::max<int64_t>(cw, 1));
  // Catches negative sides as well as oversized ones, and must come before the narrowing to 32
  // bits.
  if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return {};
  return {AVBased::kPixRGBA, static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// Checks the loaded timeline: its values first, then its replacement sound, then item by item the
// media, trims, crops, effects and watermarks. The form of an item's pictures depends on the facts
// of its media, so the media has to come before the effects.
void Checker::Model(const AVBased::CSimpleEditTimeLine& t) {
  Values(t);
  // Items that cannot be opened each have their own finding below.
  if (t.items.empty()) Add(Finding::kNothingToPlay, "the timeline has no items: a render would have nothing to play");
  // A replacement sound for the whole timeline counts only in mode 0. It then takes the place of
  // the items' own sounds and of their replacements, so neither is checked for sound below.
  const bool timeline_sound = t.mode == 0 && !t.replace_audio_source.empty();
  if (timeline_sound) {
    const AVBased::MediaOpening loaded = AVBased::TimelineSoundOpening(t);
    Media(Finding::kTimeline, "the timeline's replacement sound", t.replace_audio_source, t.replace_audio_importer, 2,
          true, &loaded);
  }
  for (size_t i = 0; i < t.items.size(); ++i) {
    const AVBased::TimelineItem& it = *t.items[i];
    const int32_t index = static_cast<int32_t>(i);
    const std::string what = "item " + std::to_string(i);
    // Marks where this item's findings begin, so that later tests can stay quiet when the media
    // already has a finding.
    const size_t before = findings_.size();
    const bool own_sound = t.mode != 1 && !timeline_sound && it.replace_audio_source.empty();
    const AVBased::MediaOpening loaded = AVBased::ItemMediaOpening(t, it, AVBased::OpeningFor::kProbe);
    const PlayedPart part{t.mode, own_sound, it.trim_start, it.trim_end};
    const MediaFacts* facts = Media(index, what, it.source, it.source_importer, t.mode, own_sound, &loaded, &part);
    // The flag alone gives no reason, so it is reported only when Media found nothing more exact
    // to say.
    if (findings_.size() == before && it.unusable) Add(index, what + ": the module could not open its media");
    if (t.mode == 0 && !it.replace_audio_source.empty() && !timeline_sound) {
      const AVBased::MediaOpening sound_loaded = AVBased::ItemSoundOpening(t, it);
      Media(index, what + "'s replacement sound", it.replace_audio_source, it.replace_audio_importer, 2, true,
            &sound_loaded);
    }

    const int32_t duration = it.org.org_duration;
    if (it.trim_start < 0) Add(index, what + ": trim_start " + std::to_string(it.trim_start) + " is negative");
    // A trim_end of -1 means that no end is set, so it is exempt here. An end equal to the start
    // is reported, since it leaves nothing to play.
    if (it.trim_end != -1 && it.trim_end <= it.trim_start)
      Add(index, what + ": trim_end " + std::to_string(it.trim_end) + " is not after trim_start " + std::to_string(it.trim_start));
    // Without a usable, positive duration there is no end to measure against. With 5000 ms, a
    // trim_start of 5000 is reported, while a trim_end of 5000 is accepted and 5001 is not.
    if (!it.unusable && duration > 0) {
      if (it.trim_start >= duration)
        Add(index, what + ": trim_start " + std::to_string(it.trim_start) + " is at or past the end of its media (" +
                       std::to_string(duration) + " ms)");
      if (it.trim_end > duration)
        Add(index, what + ": trim_end " + std::to_string(it.trim_end) + " is past the end of its media (" +
                       std::to_string(duration) + " ms)");
    }
    // Without a duration of its own (a still picture) the trims alone give
    // the item's length.
    if (!it.unusable && findings_.size() == before && duration == 0 && it.trim_end == -1)
      Add(index, what + ": its media states no duration (a still picture) and the item has no trim_end: it plays "
                        "nothing; a trim_end gives it its length");
    if (t.mode == 2) continue;  // crops, effects and watermarks act on pictures only
    // A side of 0 or less is a size not known, which cannot be judged. For a width of 640, crops
    // of 320 and 320 leave 0 and so no picture. The sums are made in 64 bits because two 32-bit
    // crops can overflow.
    const auto crop = [&](const char* names, int64_t side, int64_t removed) {
      if (side <= 0 || removed == 0) return;
      const int64_t left = side - removed;
      if (left <= 0) Add(index, what + ": " + names + " leave no picture of its " + std::to_string(side) + " pixels");
      else if (left < kMinPictureSide)
        Add(index, what + ": " + names + " leave " + std::to_string(left) + " of its " + std::to_string(side) +
                       " pixels; at least " + std::to_string(kMinPictureSide) + " must remain");
    };
    crop("crop_left + crop_right", it.org.org_width, int64_t{it.crop_left} + it.crop_right);
    crop("crop_top + crop_bottom", it.org.org_height, int64_t{it.crop_top} + it.crop_bottom);

    const PictureForm form = ItemPictureForm(t, it, facts);
    for (size_t e = 0; e < it.video_effects.size(); ++e) {
      const AVBased::VideoEffect& fx = it.video_effects[e];
      Effect(index, what + " effect " + std::to_string(e), fx.name, fx.params, fx.duration, form);
    }
    for (size_t w = 0; w < it.watermarks.size(); ++w) {
      const AVBased::Watermark& wm = it.watermarks[w];
      const std::string wwhat = what + " watermark " + std::to_string(w);
      const std::string size = WatermarkSizeProblem(wm.width, wm.height);
      if (!size.empty()) Add(index, wwhat + ": size " + size);
      // Stays null for a text watermark, and also when the picture cannot be opened. WatermarkForm
      // tells the two apart by the source.
      const MediaFacts* mark = nullptr;
      if (!wm.source.empty()) {
        // Mode 1 asks for a video stream only, and a sound stream in the file is left alone.
        mark = Media(index, wwhat, wm.source, "", 1, false);
        if (!wm.text.empty())
          Add(index, wwhat + ": it has a picture source and a text; the host shows the picture and leaves the text out "
                             "(a text watermark has an empty source)");
      } else if (wm.text.empty()) {
        Add(index, wwhat + " has neither a source nor a text");
      } else if (const std::string long_text = vorel::TextLengthProblem(wm.text.size()); !long_text.empty()) {
        Add(index, wwhat + ": " + long_text);
      } else {
        // The host draws a face it cannot use in its default font, unsaid.
        for (const std::string& face : vorel::TextFaces(wm.text)) {
          const std::string problem = FontFileProblem(face);
          if (!problem.empty())
            Add(index, wwhat + ": font " + face + " cannot be used (" + problem +
                           "); the text would be drawn in the host's default font");
        }
      }
      // A size already reported is not used for a trial picture; the effects then get the empty
      // form.
      const PictureForm mark_form = size.empty() ? WatermarkForm(wm, mark) : PictureForm{};
      for (size_t e = 0; e < wm.video_effects.size(); ++e) {
        const AVBased::WatermarkEffect& fx = wm.video_effects[e];
        Effect(index, wwhat + " effect " + std::to_string(e), fx.name, fx.params, fx.duration, mark_form);
      }
    }
  }
}

}  // namespace

// Line ends are unified while copying, so "a\r\nb\rc" becomes "a\nb\nc". `text` is left untouched
// when the file cannot be opened. A file that starts with a NUL counts as empty.
bool ReadProjectFile(const std::string& path, std::string* text, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Tested before opening, because opening a FIFO for reading waits until something writes to it.
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode)                                 ? "it is a folder"
           : S_ISFIFO(st.st_mode)                              ? "it is a FIFO, not a regular file"
           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)        ? "it is a device, not a regular file"
           : S_ISSOCK(st.st_mode)                              ? "it is a socket, not a regular file"
                                                               : "it is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  // The extra parentheses around the first argument keep this line from being read as a function
  // declaration.
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text->clear();
  for (size_t at = 0; at < raw.size() && raw[at] != '\0'; ++at) {
    if (raw[at] == '\r') {
      text->push_back('\n');
      if (at + 1 < raw.size() && raw[at + 1] == '\n') ++at;
    } else {
      text->push_back(raw[at]);
    }
  }
  if (text->empty()) {
    *why = "it is empty";
    return false;
  }
  return true;
}

ProjectFindings CheckProject(AVBased::IAVHost* host, const std::string& path, const CheckOptions& options) {
  std::string text, why;
  if (!ReadProjectFile(path, &text, &why)) {
    ProjectFindings result;
    result.unreadable = "cannot read " + path + ": " + why;
    return result;
  }
  return CheckProjectText(host, path, text, options);
}

ProjectFindings CheckProjectText(AVBased::IAVHost* host, const std::string& path, const std::string& text,
                                 const CheckOptions& options) {
  ProjectFindings result;
  // TinyXML parses recursively: a document nested deeper than the reader
  // allows would overflow the stack.
  const std::string padded = text + std::string(AVBased::kXmlTextPadding, '\0');
  if (AVBased::XmlNestingExceeds(padded.c_str(), AVBased::kMaxElementNesting)) {
    result.unreadable = "cannot read " + path + ": its elements nest more than " +
                        std::to_string(AVBased::kMaxElementNesting) + " deep, which the reader refuses";
    return result;
  }
  TiXmlDocument doc;
  doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  // An XML error is a finding with a place, not an unreadable project. The tree is incomplete
  // then, so no further check runs on it.
  if (doc.Error()) {
    result.findings.push_back({doc.ErrorRow(), doc.ErrorCol(), -1, std::string("XML error: ") + doc.ErrorDesc()});
    return result;
  }
  Checker checker(host, options);
  checker.Document(doc);
  const TiXmlElement* seix = doc.FirstChildElement("seix");
  // Document has already reported a missing element, and loading would only fail on it again.
  if (seix != nullptr && seix->FirstChildElement("timeline") != nullptr) {
    try {
      const auto model = LoadModel(host, path, text);
      checker.Model(*model);
    } catch (const ToolError& e) {
      // The reason is returned alone: the findings of the document pass are still in the checker
      // and are not moved into the result.
      result.unreadable = e.what();
      return result;
    }
  }
  result.findings = std::move(checker.findings());
  return result;
}

std::vector<Finding> ValueFindings(const AVBased::CSimpleEditTimeLine& timeline) {
  Checker checker(nullptr, CheckOptions{});
  checker.Values(timeline);
  return std::move(checker.findings());
}

// All findings are printed before the throw, so the user sees the full list and the error itself
// carries only the count. An unreadable project throws first, so keep_going has no effect on it.
void RefuseUnfaithfulRender(AVBased::IAVHost* host, const std::string& project, const std::string& text,
                            const std::string& shown, bool keep_going) {
  CheckOptions options;
  options.decode_media = false;  // a short delivery is found by the render itself
  const ProjectFindings found = CheckProjectText(host, project, text, options);
  if (!found.unreadable.empty()) throw ToolError(found.unreadable, 2);
  if (found.findings.empty()) return;
  for (const Finding& f : found.findings)
    std::fprintf(stderr, "seix render: %s%s\n", keep_going ? "warning: " : "", FormatFinding(shown, f).c_str());
  if (keep_going) return;
  const size_t n = found.findings.size();
  throw ToolError(std::to_string(n) + (n == 1 ? " problem" : " problems") +
                  " would be left out or stop the render, which did not start; --keep-going renders anyway");
}

// Only findings within `scope` stop the edit, so problems the project had elsewhere do not block
// it. The temporary copy is removed on each way out, before anything below can throw.
void RefuseBadEdit(AVBased::IAVHost* host, AVBased::ISimpleEditTimeLine& timeline, const std::string& project,
                   const EditScope& scope, const char* command) {
  EnterProjectFolder(project);
  const std::string folder = FolderOf(project);
  // Counts on `project` beginning with the text of its folder. For "/a/b.seix" the folder "/a" and
  // one slash are cut, leaving "b.seix"; the root folder already ends in its slash, so only one
  // character is cut.
  const std::string name = project.substr(folder.size() + (folder == "/" ? 0 : 1));
  // The process id keeps two edits running at once from writing the same copy, and the copy lies
  // in the project's own folder.
  const std::string aside = folder + "/." + name + ".check-" + std::to_string(getpid()) + ".seix";
  // Saved as the project will be: a save that fails here fails there too.
  try {
    SaveProject(timeline, aside, project);
  } catch (...) {
    // A failed save may have left part of the copy behind, so it is removed before the error goes
    // on.
    unlink(aside.c_str());
    throw;
  }
  ProjectFindings found;
  try {
    found = CheckProject(host, aside);
  } catch (...) {
    unlink(aside.c_str());
    throw;
  }
  unlink(aside.c_str());
  if (!found.unreadable.empty()) throw ToolError(found.unreadable);
  size_t n = 0;
  for (const Finding& f : found.findings) {
    // A timeline finding counts only without a row, which leaves out those about the document's
    // text. kNothingToPlay matches neither branch, so an edit may take out the last item.
    const bool ours = f.item >= 0 ? std::find(scope.items.begin(), scope.items.end(), f.item) != scope.items.end()
                                  : scope.timeline && f.item == Finding::kTimeline && f.row == 0;
    if (!ours) continue;
    // Prints the bare text rather than FormatFinding's, since the place would refer to the
    // temporary copy.
    std::fprintf(stderr, "seix %s: %s\n", command, f.text.c_str());
    ++n;
  }
  if (n > 0)
    throw ToolError(project + " is left as it was: the edit has " + std::to_string(n) +
                    (n == 1 ? " problem" : " problems"));
}

// Returns the first problem only, in the order size, frame rate, sample rate, channels. Each test
// assigns `p` and looks at it in the same condition, and the settings of a kind that is not
// written are skipped.
std::string RenderSettingsProblem(bool video, int64_t width, int64_t height, double fps, bool audio,
                                  int64_t sample_rate, int64_t channels) {
  std::string p;
  if (video && !(p = PictureSizeProblem(width, height, false)).empty()) return "picture size " + p;
  if (video && !(p = FrameRateProblem(fps, false)).empty()) return "frame rate " + p;
  if (audio && !(p = SampleRateProblem(sample_rate, false)).empty()) return "sample rate " + p;
  if (audio && !(p = ChannelsProblem(channels, false)).empty()) return "channel count " + p;
  return "";
}

std::string FormatFinding(const std::string& shown, const Finding& finding) {
  if (finding.row > 0)
    return shown + ":" + std::to_string(finding.row) + ":" + std::to_string(finding.column) + ": " + finding.text;
  return shown + ": " + finding.text;
}

}  // namespace seix
