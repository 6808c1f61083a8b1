/*
 * Builds a TinyXML tree from the timeline, prints it to a string and passes that string to
 * ReplaceFile, so the text is complete before the file is touched. Attribute names match the ones
 * the reader looks up, and numbers are formatted without regard to the locale. Some attributes are
 * left out at a default value, others are written every time. Item lengths and the project folder
 * are not stored; the reader works them out again. The tree owns its elements, and the helpers
 * only pass references into it.
 */
#include "projectfile/ProjectWriter.h"

#include <tinyxml.h>

#include <charconv>
#include <memory>

#include "dependency/VorelBased/sysutils.h"
#include "plugin/BaseException.h"
#include "projectfile/FileReplace.h"

namespace AVBased {

namespace {

// "%f" as the C locale writes it, whatever locale the host runs in: a
// decimal comma would not read back.
std::string FixedSix(double value) {
  // The largest double has 309 digits before the point; with a sign, the point and six decimals
  // that makes 317 characters, so the conversion cannot run out of room and its error code needs
  // no check.
  char text[400];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
  // to_chars writes no terminating NUL, so the end comes from its pointer. 29.97 gives
  // "29.970000"; anything finer than six decimals is lost.
  return std::string(text, result.ptr);
}

// "%d", without the C library's formatting machinery.
void SetInteger(TiXmlElement& element, const char* name, int32_t value) {
  // The longest value, "-2147483648", takes 11 characters, and the range given to to_chars leaves
  // the last byte free for the NUL.
  char text[16];
  *std::to_chars(text, text + sizeof(text) - 1, value).ptr = '\0';
  element.SetAttribute(name, text);
}

void SetText(TiXmlElement& element, const char* name, const std::string& value) {
  // Passed as a C string, so a value holding a NUL is cut there. Quotes and ampersands are escaped
  // by TinyXML when it prints.
  element.SetAttribute(name, value.c_str());
}
void SetNumber(TiXmlElement& element, const char* name, double value) {
  element.SetAttribute(name, FixedSix(value).c_str());
}

// Hands a new element to its parent and answers it.
TiXmlElement& AddElement(TiXmlNode& parent, const char* name) {
  auto element = std::make_unique<TiXmlElement>(name);
  TiXmlElement& added = *element;
  // LinkEndChild takes ownership, hence the release; the reference taken before it stays valid for
  // as long as the parent keeps the child.
  parent.LinkEndChild(element.release());
  return added;
}

void AddParams(TiXmlElement& effect_element, const EffectParams& params) {
  for (const auto& [name, value] : params) {
    TiXmlElement& param = AddElement(effect_element, "param");
    SetText(param, "name", name);
    SetText(param, "value", value);
  }
}

void AddItemEffects(TiXmlElement& item_element, const TimelineItem& item) {
  // An item without effects gets no wrapper element; the reader treats a missing one as an empty
  // list.
  if (item.video_effects.empty()) return;
  TiXmlElement& effects = AddElement(item_element, "video_effects");
  for (const VideoEffect& effect : item.video_effects) {
    TiXmlElement& element = AddElement(effects, "effect");
    SetText(element, "name", effect.name);
    // 0 and -1 are the values a VideoEffect starts with in the reader, so leaving them out loses
    // nothing.
    if (effect.start != 0) SetInteger(element, "start", effect.start);
    if (effect.duration != -1) SetInteger(element, "duration", effect.duration);
    AddParams(element, effect.params);
  }
}

void AddWatermarks(TiXmlElement& item_element, const TimelineItem& item) {
  if (item.watermarks.empty()) return;
  TiXmlElement& watermarks = AddElement(item_element, "watermarks");
  for (const Watermark& watermark : item.watermarks) {
    TiXmlElement& element = AddElement(watermarks, "watermark");
    SetText(element, "source", watermark.source);
    SetText(element, "text", watermark.text);
    SetInteger(element, "loop", watermark.loop ? 1 : 0);
    SetInteger(element, "start", watermark.start);
    SetInteger(element, "duration", watermark.duration);
    SetInteger(element, "watermark_item_offset", watermark.watermark_item_offset);
    SetInteger(element, "width", watermark.width);
    SetInteger(element, "height", watermark.height);
    SetInteger(element, "x", watermark.x);
    SetInteger(element, "y", watermark.y);
    SetInteger(element, "xAlign", watermark.xAlign);
    SetInteger(element, "yAlign", watermark.yAlign);
    SetInteger(element, "zIndex", watermark.zIndex);
    // Written even without effects, unlike an item's wrapper.
    TiXmlElement& effects = AddElement(element, "video_effects");
    for (const WatermarkEffect& effect : watermark.video_effects) {
      TiXmlElement& effect_element = AddElement(effects, "effect");
      SetText(effect_element, "name", effect.name);
      SetInteger(effect_element, "start", effect.start);
      // Written without exception, so that a duration of -1 is not taken on reading for the
      // watermark effect's own default of -2.
      SetInteger(effect_element, "duration", effect.duration);
      AddParams(effect_element, effect.params);
    }
  }
}

// Writes an item's attributes first, then its effects and watermarks as children. The flags that
// the probe sets, such as unusable, are not stored, since they describe one load and not the
// project.
void AddItem(TiXmlElement& timeline_element, const TimelineItem& item) {
  TiXmlElement& element = AddElement(timeline_element, "item");
  SetText(element, "source", item.source);
  SetText(element, "replace_audio_source", item.replace_audio_source);
  SetInteger(element, "trim_start", item.trim_start);
  SetInteger(element, "trim_end", item.trim_end);
  SetInteger(element, "crop_left", item.crop_left);
  SetInteger(element, "crop_top", item.crop_top);
  SetInteger(element, "crop_right", item.crop_right);
  SetInteger(element, "crop_bottom", item.crop_bottom);
  SetText(element, "source_importer", item.source_importer);
  SetText(element, "replace_audio_importer", item.replace_audio_importer);
  SetInteger(element, "replace_audio_loop", item.replace_audio_loop ? 1 : 0);
  SetInteger(element, "deinterlace", item.deinterlace);
  // The comparison is exact, so 1.0000001 is still written, but as "1.000000".
  if (item.sound_scale != 1.0) SetNumber(element, "sound_scale", item.sound_scale);
  // Leaves out zeros. For the media information a missing attribute and a zero come to the same,
  // as the reader starts from an item without any.
  const auto optional = [&element](const char* name, int32_t value) {
    if (value != 0) SetInteger(element, name, value);
  };
  optional("audio_fadein", item.audio_fadein);
  optional("audio_fadeout", item.audio_fadeout);
  const OrgInfo& org = item.org;
  optional("org_aspect", org.org_aspect);
  optional("org_width", org.org_width);
  optional("org_height", org.org_height);
  optional("org_duration", org.org_duration);
  optional("org_samplerate", org.org_samplerate);
  optional("org_channels", org.org_channels);
  // The packed rate goes through a double: 25 is written as "25.000000" and truncated back to 25,
  // while above 2 to the power 53 the nearest double is stored, so 9007199254740993 becomes
  // 9007199254740992.
  if (org.org_framerate != 0) SetNumber(element, "org_framerate", static_cast<double>(org.org_framerate));
  AddItemEffects(element, item);
  AddWatermarks(element, item);
}

}  // namespace

// Touches no file and leaves the timeline unchanged, so it also serves to get the text alone.
std::string PrintProject(const CSimpleEditTimeLine& timeline) {
  TiXmlDocument document;
  TiXmlElement& seix = AddElement(document, "seix");
  TiXmlElement& settings = AddElement(seix, "timeline");
  SetInteger(settings, "replace_audio_loop", timeline.replace_audio_loop ? 1 : 0);
  SetInteger(settings, "mode", timeline.mode);
  SetInteger(settings, "width", timeline.width);
  SetInteger(settings, "height", timeline.height);
  SetNumber(settings, "fps", timeline.fps);
  SetInteger(settings, "pix_fmt", timeline.pix_fmt);
  SetInteger(settings, "samplerate", timeline.samplerate);
  SetInteger(settings, "channels", timeline.channels);
  SetInteger(settings, "littlendian", timeline.littlendian ? 1 : 0);
  SetInteger(settings, "sampleformat", timeline.sampleformat);
  SetText(settings, "replace_audio_source", timeline.replace_audio_source);
  SetText(settings, "replace_audio_importer", timeline.replace_audio_importer);
  // The order of the elements is the order of the items; the reader appends them in the same
  // sequence.
  for (const auto& item : timeline.items) AddItem(settings, *item);

  // SaveFile's layout: four spaces a level, one element a line.
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  document.Accept(&printer);
  return printer.Str();
}

void WriteProject(const char* utf8_path, const CSimpleEditTimeLine& timeline) {
  // Printed before the file is replaced, so a failure while building the text leaves the old
  // project in place.
  const std::string text = PrintProject(timeline);
  const std::string file_name = Utf8ToAnsi(utf8_path != nullptr ? utf8_path : "");
  // The message is the fixed one hosts know; errno keeps the system's
  // reason (ReplaceFile sets it, the guard leaves it).
  if (!ReplaceFile(file_name, text)) SEIX_RAISE(kUnitImporter, kErrCantSave, "Can't save to file");
}

}  // namespace AVBased
