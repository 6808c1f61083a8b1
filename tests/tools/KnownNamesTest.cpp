// The names `seix check` knows against the module's writer and reader: a
// project with every setting away from its default is written, and each
// element and attribute the writer prints must be known to check under the
// same parent with a value of its type; each one check knows must be printed;
// and what the reader takes back prints the same text again.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <set>
#include <string>

#include "projectfile/ProjectReader.h"
#include "projectfile/ProjectWriter.h"
#include "projectfile/XmlNesting.h"
#include "timeline/SimpleEditTimeLine.h"
#include "tools/seix/KnownNames.h"

namespace seix {
namespace {

// Holds one item, one effect with a parameter and one watermark with an effect of its own, so that
// the nested elements are printed as well. A setting added to KnownElements needs a value other
// than its default here, or the test below may report that the writer does not print it.
std::unique_ptr<AVBased::CSimpleEditTimeLine> EverySettingSet() {
  auto t = std::make_unique<AVBased::CSimpleEditTimeLine>(nullptr);
  t->mode = AVBased::kModeVideoOnly;
  t->width = 320;
  t->height = 240;
  t->pix_fmt = 4;
  t->fps = 29.97;
  t->channels = 1;
  t->samplerate = 22050;
  t->sampleformat = 3;
  t->littlendian = false;
  t->replace_audio_source = "music.wav";
  t->replace_audio_importer = "wav";
  t->replace_audio_loop = true;

  auto item = std::make_unique<AVBased::TimelineItem>();
  item->source = "clip.mkv";
  item->source_importer = "matroska";
  item->replace_audio_source = "voice.wav";
  item->replace_audio_importer = "wav";
  item->replace_audio_loop = true;
  item->deinterlace = 1;
  item->sound_scale = 0.5;
  item->crop_left = 1;
  item->crop_top = 2;
  item->crop_right = 3;
  item->crop_bottom = 4;
  item->trim_start = 100;
  item->trim_end = 900;
  item->org = AVBased::OrgInfo{5000, 640, 480, AVBased::PackFrameRate(25, 1), 48000, 2, 1};
  item->audio_fadein = 10;
  item->audio_fadeout = 20;
  AVBased::VideoEffect effect;
  effect.name = "hue";
  effect.start = 5;
  effect.duration = 50;
  AVBased::AddParam(effect.params, "s", "0");
  item->video_effects.push_back(effect);
  AVBased::Watermark mark;
  mark.source = "logo.png";
  mark.text = "A title";
  mark.loop = false;
  mark.start = 1;
  mark.duration = 2;
  mark.watermark_item_offset = 3;
  mark.x = 4;
  mark.y = 5;
  mark.xAlign = 2;
  mark.yAlign = 1;
  mark.width = 60;
  mark.height = 40;
  mark.zIndex = 7;
  AVBased::WatermarkEffect mark_effect;
  mark_effect.name = "hflip";
  mark_effect.start = 1;
  mark_effect.duration = 9;
  mark.video_effects.push_back(mark_effect);
  item->watermarks.push_back(mark);
  t->items.push_back(std::move(item));
  return t;
}

// Tells whether the whole text reads as the type. The end pointer must reach the terminator, so
// "12x" fails at the x. The test for empty text is needed because strtoll and strtod consume
// nothing there and leave the end pointer on the terminator, which would pass as a number.
bool HoldsType(const char* value, ValueType type) {
  char* end = nullptr;
  switch (type) {
    case ValueType::kInteger: {
      // Text too large for long long is clamped to its limits by strtoll, which still lies outside
      // the 32-bit range and is refused.
      const long long v = std::strtoll(value, &end, 10);
      return *value != '\0' && *end == '\0' && v >= INT32_MIN && v <= INT32_MAX;
    }
    case ValueType::kInteger16: {
      // The range is unsigned: 65535 passes, -1 and 65536 do not.
      const long long v = std::strtoll(value, &end, 10);
      return *value != '\0' && *end == '\0' && v >= 0 && v <= 65535;
    }
    case ValueType::kBoolean:
      return std::string(value) == "0" || std::string(value) == "1";
    case ValueType::kNumber:
      // Only the end pointer matters, so no range is set, and words strtod knows, such as nan,
      // pass too.
      std::strtod(value, &end);
      return *value != '\0' && *end == '\0';
    case ValueType::kString:
      return true;
  }
  return false;
}

// "parent/element@attribute" for each attribute printed, checked on the way.
void Walk(const TiXmlElement* e, const std::string& parent, std::set<std::string>* printed) {
  const std::string name = e->Value();
  // Traces of the outer calls stay active during the recursion, so a failure shows the path from
  // the root down.
  SCOPED_TRACE(parent + "/" + name);
  const KnownElement* known = FindKnownElement(name, parent);
  // Leaves this call only: the children of an unknown element are not visited, but the caller goes
  // on with its siblings.
  ASSERT_NE(known, nullptr) << "check does not know <" << name << "> under <" << parent << ">";
  // The key holds just the direct parent, as in watermarks/watermark, so the same pair found at
  // two places in the project counts once.
  printed->insert(parent + "/" + name);
  for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    const std::string attribute = a->Name();
    const KnownAttribute* k = nullptr;
    for (const KnownAttribute& candidate : known->attributes)
      if (attribute == candidate.name) k = &candidate;
    if (k == nullptr) {
      ADD_FAILURE() << "check does not know " << name << "@" << attribute;
      continue;
    }
    EXPECT_TRUE(HoldsType(a->Value(), k->type)) << name << "@" << attribute << "='" << a->Value() << "'";
    // Recorded even when the value has the wrong type, so that one fault is not reported a second
    // time as an attribute never printed.
    printed->insert(parent + "/" + name + "@" + attribute);
  }
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
    Walk(c, name, printed);
}

TEST(KnownNames, AgreeWithWhatTheWriterPrintsAndTheReaderTakes) {
  const auto timeline = EverySettingSet();
  const std::string text = AVBased::PrintProject(*timeline);
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  std::set<std::string> printed;
  // The root has no parent, so it is looked up under an empty name.
  Walk(doc.RootElement(), "", &printed);

  // Read, never written: a watermark's importer is folded into its source
  // when the project is read.
  const std::set<std::string> read_only = {"watermarks/watermark@source_importer"};
  // The other direction: Walk finds printed names that check does not know, this loop finds known
  // names that were not printed.
  for (const KnownElement& e : KnownElements()) {
    const std::string where = std::string(e.parent) + "/" + e.name;
    EXPECT_EQ(printed.count(where), 1u) << "the writer prints no <" << e.name << "> under <" << e.parent << ">";
    for (const KnownAttribute& a : e.attributes) {
      if (read_only.count(where + "@" + a.name) != 0) continue;
      EXPECT_EQ(printed.count(where + "@" + a.name), 1u) << "the writer prints no " << e.name << "@" << a.name;
    }
  }

  std::vector<char> padded(text.begin(), text.end());
  // The vector starts as the bare characters without a terminator. This adds one zero byte for it
  // and kXmlTextPadding more behind it.
  padded.resize(text.size() + 1 + AVBased::kXmlTextPadding, '\0');
  AVBased::CSimpleEditTimeLine back(nullptr);
  AVBased::ReadProjectFromText("known.seix", padded, back);
  // Comparing the text spares a comparison field by field. It works because the settings differ
  // from their defaults: one the reader lost would fall back to its default and change the text.
  EXPECT_EQ(AVBased::PrintProject(back), text);
}

}  // namespace
}  // namespace seix
