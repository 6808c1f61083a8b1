/*
 * Applies one edit, given as a JSON object, to a timeline through its interface. ApplyChange reads
 * "op", checks the arguments with Int, Text and their kin, and then calls the interface; a refusal
 * at any step leaves as a ChangeError. Where an entry has to be rebuilt, as for a moved item or a
 * changed watermark, its present values come from the model, and it is removed and inserted anew.
 * The interface reports failures through a per-thread error text, which is cleared before the
 * calls and read by Expect after them. Media named by a change passes through CheckedMediaPath
 * first.
 */
#include "tools/serve/Changes.h"

#include <filesystem>
#include <limits>

#include "tools/seix/EditArgs.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Session.h"
#include "tools/serve/Document.h"

namespace seix::serve {

namespace {

using AVBased::ISimpleEditTimeLine;
using nlohmann::json;
namespace fs = std::filesystem;

// Stands for "at the end" wherever an effect or watermark is inserted without an index of its own.
constexpr uint32_t kAppend = std::numeric_limits<uint32_t>::max();

[[noreturn]] void Refuse(const std::string& what) { throw ChangeError{what}; }

// The condition is evaluated before this body runs, so ThreadErrorText gives the error of the call
// just made. That holds only if ClearThreadError ran beforehand; otherwise an older text could
// show up.
void Expect(bool ok, const std::string& what) {
  if (!ok) Refuse(what + ": " + ThreadErrorText());
}

int64_t Int(const json& j, const char* key, int64_t lo, int64_t hi) {
  // A number written with a fraction, even 1.0, is not an integer to the JSON library and is
  // refused.
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) Refuse(std::string("'") + key + "' wants an integer");
  const int64_t v = it->get<int64_t>();
  if (v < lo || v > hi) Refuse(std::string("'") + key + "' must be " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

// The fallback is for an absent key only: a key that is present but null or out of range is still
// refused. The fallback itself is not checked against lo and hi.
int64_t IntOr(const json& j, const char* key, int64_t lo, int64_t hi, int64_t fallback) {
  return j.contains(key) ? Int(j, key, lo, hi) : fallback;
}

std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  // A missing key and an empty text look the same to callers, which test for empty where the value
  // is required.
  if (it == j.end()) return "";
  if (!it->is_string()) Refuse(std::string("'") + key + "' wants a text");
  return it->get<std::string>();
}

int32_t ItemIndex(const json& j, const char* key, ISimpleEditTimeLine& t) {
  // With no items the range becomes 0..-1, so every index is refused.
  return static_cast<int32_t>(Int(j, key, 0, static_cast<int64_t>(t.GetItemCount()) - 1));
}

// Effect parameters as the interface takes them: names, values, each ending in null.
struct Params {
  std::vector<std::string> names, values;
  explicit Params(const AVBased::EffectParams& p) {
    for (const auto& [n, v] : p) names.push_back(n), values.push_back(v);
  }
  explicit Params(const json& j) {
    if (j.is_null()) return;
    if (!j.is_object()) Refuse("'params' wants an object of texts");
    for (const auto& [n, v] : j.items()) {
      if (n.empty()) Refuse("an effect parameter needs a name");
      names.push_back(n);
      // Values that are not texts are stored as their JSON spelling: 5 becomes "5" and true
      // becomes "true".
      values.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
};

int32_t InsertEffect(ISimpleEditTimeLine& t, int32_t item, uint32_t at, const std::string& name, int32_t start,
                     int32_t duration, const Params& p) {
  const ParamArrays a(p.names, p.values);
  ClearThreadError();
  return t.InsertItemVideoEffectEx(item, at, start, duration, name.c_str(), a.names(), a.values());
}

int32_t InsertWatermark(ISimpleEditTimeLine& t, int32_t item, uint32_t at, const AVBased::Watermark& w) {
  const AVBased::WatermarkInfo info = AVBased::PlacementOf(w);
  ClearThreadError();
  // An empty text is passed as null. The position returned is needed below, because the
  // watermark's own effects are added one by one to the watermark at that position.
  const int32_t pos = t.InsertItemWatermark(item, at, w.source.c_str(), w.text.empty() ? nullptr : w.text.c_str(), &info);
  if (pos < 0) return pos;
  for (const AVBased::WatermarkEffect& e : w.video_effects) {
    const Params p(e.params);
    const ParamArrays a(p.names, p.values);
    if (t.InsertItemWatermarkEffect(item, static_cast<uint32_t>(pos), kAppend, e.start, e.duration, e.name.c_str(),
                                    a.names(), a.values()) < 0)
      return -1;
  }
  return pos;
}

// Rebuilds `it` (the model's record of an item) at `index` through the interface.
void InsertCopy(ISimpleEditTimeLine& t, const AVBased::TimelineItem& it, int32_t index) {
  // The info borrows its strings from `it`, which must stay alive until InsertItemEx returns.
  // Empty texts become null, and the number fields not set here remain zero.
  AVBased::ItemInfo info{};
  info.source = it.source.c_str();
  info.source_importer = it.source_importer.empty() ? nullptr : it.source_importer.c_str();
  info.replace_audio_source = it.replace_audio_source.empty() ? nullptr : it.replace_audio_source.c_str();
  info.replace_audio_importer = it.replace_audio_importer.empty() ? nullptr : it.replace_audio_importer.c_str();
  info.replace_audio_loop = it.replace_audio_loop ? 1 : 0;
  info.trim_start = it.trim_start;
  info.trim_end = it.trim_end;
  info.crop_left = it.crop_left;
  info.crop_top = it.crop_top;
  info.crop_right = it.crop_right;
  info.crop_bottom = it.crop_bottom;
  ClearThreadError();
  // The item must land exactly at index, since the setters and insertions below all address it by
  // that number.
  Expect(t.InsertItemEx(index, &info) == index, "InsertItemEx");
  Expect(t.SetItemOrgInfo(index, &it.org), "SetItemOrgInfo");
  Expect(t.SetItemSoundScale(index, it.sound_scale), "SetItemSoundScale");
  Expect(t.SetItemDeinterlace(index, it.deinterlace), "SetItemDeinterlace");
  Expect(t.SetItemAudioFade(index, it.audio_fadein, it.audio_fadeout), "SetItemAudioFade");
  // Effects and then watermarks are appended in the order of the record, so each list keeps its
  // order.
  for (const AVBased::VideoEffect& e : it.video_effects)
    Expect(InsertEffect(t, index, kAppend, e.name, e.start, e.duration, Params(e.params)) >= 0, "adding effect " + e.name);
  for (const AVBased::Watermark& w : it.watermarks) Expect(InsertWatermark(t, index, kAppend, w) >= 0, "adding a watermark");
}

const AVBased::TimelineItem& ModelItem(const AVBased::CSimpleEditTimeLine& model, int32_t index) {
  // Checked apart from ItemIndex, which asks the interface for the count: this one guards the
  // access to the model's own list.
  if (index < 0 || static_cast<size_t>(index) >= model.items.size()) Refuse("the item is not in the project");
  return *model.items[static_cast<size_t>(index)];
}

// Takes the starting watermark by value and overwrites the fields the change names, so the others,
// its effects included, come back as they were. A new watermark starts from the defaults.
AVBased::Watermark WatermarkOf(const json& c, const std::string& folder, AVBased::Watermark w) {
  constexpr int64_t kI32 = std::numeric_limits<int32_t>::max();
  if (c.contains("source")) {
    const std::string source = Text(c, "source");
    // An empty source removes the picture, which is allowed as long as a text remains; the check
    // below sees the combined result and not just what the change holds.
    w.source = source.empty() ? "" : CheckedMediaPath(source, folder);
  }
  if (c.contains("text")) w.text = Text(c, "text");
  if (w.source.empty() && w.text.empty()) Refuse("a watermark needs a picture or a text");
  w.x = static_cast<int32_t>(IntOr(c, "x", -32768, 32767, w.x));
  w.y = static_cast<int32_t>(IntOr(c, "y", -32768, 32767, w.y));
  w.xAlign = static_cast<int32_t>(IntOr(c, "xAlign", 0, 3, w.xAlign));
  w.yAlign = static_cast<int32_t>(IntOr(c, "yAlign", 0, 3, w.yAlign));
  w.width = static_cast<int32_t>(IntOr(c, "width", 0, 65535, w.width));
  w.height = static_cast<int32_t>(IntOr(c, "height", 0, 65535, w.height));
  w.start = static_cast<int32_t>(IntOr(c, "start", 0, kI32, w.start));
  w.duration = static_cast<int32_t>(IntOr(c, "duration", -2, kI32, w.duration));
  w.watermark_item_offset = static_cast<int32_t>(IntOr(c, "watermark_item_offset", -kI32, kI32, w.watermark_item_offset));
  w.zIndex = static_cast<int32_t>(IntOr(c, "zIndex", -kI32, kI32, w.zIndex));
  if (c.contains("loop")) {
    if (!c["loop"].is_boolean()) Refuse("'loop' wants true or false");
    w.loop = c["loop"].get<bool>();
  }
  return w;
}

}  // namespace

std::string CheckedMediaPath(const std::string& source, const std::string& project_folder) {
  if (source.empty()) Refuse("no media named");
  // The file is found as the tool finds a source's (an importer prefix,
  // file:// and a query around a path), relative to the project's folder.
  const std::string file = LocalFileOf(source, project_folder);
  if (file.empty()) Refuse("'" + source + "' names no file: the page takes media from the project's folder");
  std::error_code ec;
  // Both paths are made canonical, which resolves symbolic links, before they are compared. A link
  // inside the folder that points elsewhere is therefore judged by its target. canonical also
  // fails for a path that does not exist.
  const fs::path root = fs::canonical(project_folder, ec);
  if (ec) Refuse("the project's folder cannot be read");
  const fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) Refuse("'" + source + "' is not a file in the project's folder");
  const fs::path inside = real.lexically_relative(root);
  // For a folder /p and a file /q/a.mp4 the relative path is ../q/a.mp4, whose first part gives it
  // away. Whole parts are compared, so a file named "..a" is still accepted.
  if (inside.empty() || *inside.begin() == "..") Refuse("'" + source + "' leads out of the project's folder");
  // A plain path is stored relative to the project's folder, as the tool
  // stores one; a prefixed one as given.
  if (source.find("://") == std::string::npos && source.find('?') == std::string::npos)
    return fs::path(file).lexically_relative(project_folder).string();
  return source;
}

// Arguments are read and checked before the interface is asked to alter anything, so a change
// refused for its arguments leaves the timeline as it was.
void ApplyChange(ISimpleEditTimeLine& t, const AVBased::CSimpleEditTimeLine& model, const json& c,
                 const std::string& folder) {
  if (!c.is_object()) Refuse("a change is a JSON object");
  const std::string op = Text(c, "op");
  constexpr int64_t kI32 = std::numeric_limits<int32_t>::max();
  ClearThreadError();
  if (op == "trim") {
    const int32_t i = ItemIndex(c, "item", t);
    const int64_t start = Int(c, "start", 0, kI32);
    const int64_t end = Int(c, "end", -1, kI32);
    // An end of -1 is exempt from the comparison; any other end must be greater than start, so
    // 5000 to 5000 is refused.
    if (end != -1 && end <= start) Refuse("the trim's end must come after its start");
    Expect(t.SetItemTrim(i, static_cast<int32_t>(start), static_cast<int32_t>(end)), "SetItemTrim");
  } else if (op == "move") {
    const int32_t from = ItemIndex(c, "from", t);
    // The target is the index the item has afterwards. Moving 0 to 2 in A B C removes A, leaving B
    // C, and inserts it at 2: B C A.
    const int32_t to = ItemIndex(c, "to", t);
    if (from == to) return;
    const AVBased::TimelineItem& it = ModelItem(model, from);
    Expect(t.RemoveItem(from), "RemoveItem");
    InsertCopy(t, it, to);
  } else if (op == "fade") {
    const int32_t i = ItemIndex(c, "item", t);
    Expect(t.SetItemAudioFade(i, static_cast<int32_t>(Int(c, "in", 0, kI32)), static_cast<int32_t>(Int(c, "out", 0, kI32))),
           "SetItemAudioFade");
  } else if (op == "volume") {
    const int32_t i = ItemIndex(c, "item", t);
    if (!c.contains("value") || !c["value"].is_number()) Refuse("'value' wants a number");
    const double v = c["value"].get<double>();
    if (!(v >= 0 && v <= 16)) Refuse("the volume must be 0..16");
    Expect(t.SetItemSoundScale(i, v), "SetItemSoundScale");
  } else if (op == "crop") {
    const int32_t i = ItemIndex(c, "item", t);
    Expect(t.SetItemCrop(i, static_cast<uint16_t>(Int(c, "left", 0, 65535)), static_cast<uint16_t>(Int(c, "top", 0, 65535)),
                         static_cast<uint16_t>(Int(c, "right", 0, 65535)), static_cast<uint16_t>(Int(c, "bottom", 0, 65535))),
           "SetItemCrop");
  } else if (op == "deinterlace") {
    const int32_t i = ItemIndex(c, "item", t);
    Expect(t.SetItemDeinterlace(i, static_cast<int32_t>(Int(c, "value", 0, kI32))), "SetItemDeinterlace");
  } else if (op == "add") {
    const std::string checked = CheckedMediaPath(Text(c, "source"), folder);
    // The item count itself is a valid position, one past the last item. Without "at" the
    // interface gets -1.
    const auto at = static_cast<int32_t>(IntOr(c, "at", -1, t.GetItemCount(), -1));
    Expect(t.InsertItem(at, checked.c_str(), nullptr, 0, -1) >= 0, "adding " + checked);
  } else if (op == "remove") {
    Expect(t.RemoveItem(ItemIndex(c, "item", t)), "RemoveItem");
  } else if (op == "replace_audio") {
    const int32_t i = ItemIndex(c, "item", t);
    const std::string source = Text(c, "source");
    // A missing or empty source clears the replacement: null is passed for both names.
    if (source.empty()) {
      Expect(t.SetItemReplaceAudio(i, nullptr, nullptr, false), "SetItemReplaceAudio");
    } else {
      const std::string checked = CheckedMediaPath(source, folder);
      const bool loop = c.value("loop", false);
      Expect(t.SetItemReplaceAudio(i, checked.c_str(), nullptr, loop), "SetItemReplaceAudio");
    }
  } else if (op == "add_effect" || op == "set_effect") {
    const int32_t i = ItemIndex(c, "item", t);
    const std::string name = Text(c, "name");
    if (name.empty()) Refuse("an effect needs a name");
    const int32_t start = static_cast<int32_t>(IntOr(c, "start", 0, kI32, 0));
    const int32_t duration = static_cast<int32_t>(IntOr(c, "duration", -1, kI32, -1));
    const Params p(c.contains("params") ? c["params"] : json());
    uint32_t at = kAppend;
    if (op == "set_effect") {
      // The upper bound is the last existing effect, so an item without effects refuses every
      // index. Name, times and parameters have been checked by now, before the old effect is
      // removed.
      at = static_cast<uint32_t>(Int(c, "effect", 0, static_cast<int64_t>(t.GetItemVideoEffectCount(i)) - 1));
      Expect(t.RemoveItemVideoEffect(i, at), "RemoveItemVideoEffect");
    }
    // A changed effect goes back in at the index it was removed from, which keeps its place among
    // the others; a new one goes to the end.
    Expect(InsertEffect(t, i, at, name, start, duration, p) >= 0, "adding effect " + name);
  } else if (op == "remove_effect") {
    const int32_t i = ItemIndex(c, "item", t);
    // The upper limit here only makes the number fit; whether such an effect exists is left to the
    // interface, whose refusal Expect reports.
    Expect(t.RemoveItemVideoEffect(i, static_cast<uint32_t>(Int(c, "effect", 0, kI32))), "RemoveItemVideoEffect");
  } else if (op == "add_watermark" || op == "set_watermark") {
    const int32_t i = ItemIndex(c, "item", t);
    AVBased::Watermark base;
    uint32_t at = kAppend;
    if (op == "set_watermark") {
      at = static_cast<uint32_t>(Int(c, "watermark", 0, static_cast<int64_t>(t.GetItemWatermarkCount(i)) - 1));
      const AVBased::TimelineItem& it = ModelItem(model, i);
      // The index was checked against the interface's count, so it is checked once more against
      // the model's list before that is read.
      if (at >= it.watermarks.size()) Refuse("the watermark is not in the item");
      base = it.watermarks[at];
    }
    // The new watermark is complete and checked before the old one is removed, so a bad field or
    // media path costs nothing. Its effects travel in the copy from the model, and InsertWatermark
    // adds them again.
    const AVBased::Watermark w = WatermarkOf(c, folder, base);
    if (op == "set_watermark") Expect(t.RemoveItemWatermark(i, at), "RemoveItemWatermark");
    Expect(InsertWatermark(t, i, at, w) >= 0, "adding the watermark");
  } else if (op == "remove_watermark") {
    const int32_t i = ItemIndex(c, "item", t);
    Expect(t.RemoveItemWatermark(i, static_cast<uint32_t>(Int(c, "watermark", 0, kI32))), "RemoveItemWatermark");
  } else {
    // A change without "op" also ends here, with an empty name in the message.
    Refuse("unknown change '" + op + "'");
  }
}

}  // namespace seix::serve
