// ISimpleEditTimeLine on the model: every slot that can fail is a shim
// through the boundary guard; its body makes all checks before the first
// change, so a failed call leaves the timeline as it was. Lengths are never
// recomputed here: they follow a load or the opening of an item.
#include <memory>
#include <string>
#include <utility>

#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

namespace {

// A null string across the interface is the empty string.
std::string TextOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Null for an empty string: how GetItemInfo hands out optional texts.
const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Must run inside a body called through Guarded, which turns the raise into the failure value of
// the slot.
void RequirePointer(const void* pointer) {
  if (pointer == nullptr) SEIX_RAISE(kUnitImporter, kErrBadPointer, "Bad pointer");
}

// Two parallel arrays ending at the first null name; no parameters when
// either array is missing. Of repeated names the first value stays.
EffectParams ParamsFrom(const char* const* names, const char* const* values) {
  // A null inside values does not end the list; it is stored as empty text. So values must have an
  // entry for each name before the null that ends names.
  EffectParams params;
  if (names == nullptr || values == nullptr) return params;
  // With names a, b, a, null and values 1, null, 3 the result is a = 1 and b = empty; the second a
  // is dropped by AddParam.
  for (size_t i = 0; names[i] != nullptr; ++i) AddParam(params, names[i], TextOrEmpty(values[i]));
  return params;
}

// An insert position past the end (any negative value, taken unsigned)
// appends.
template <class List>
uint32_t ClampedPosition(const List& list, uint32_t position) {
  // With 3 entries, position 1 stays 1, 3 stays 3 and appends, and both 7 and -1 (4294967295 as
  // uint32) become 3. The result is therefore a valid offset for insert.
  return position > list.size() ? static_cast<uint32_t>(list.size()) : position;
}

// The reference points into the vector, so it holds only until a watermark is inserted or removed
// on the same item.
Watermark& WatermarkAt(TimelineItem& item, uint32_t watermark) {
  if (watermark >= item.watermarks.size()) SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad item watermark index");
  return item.watermarks[watermark];
}

// An item index for inserting: any negative value appends, the count itself
// appends, anything above it is refused.
void RequireInsertIndex(int32_t index, size_t count) {
  // The sign is tested first because a negative index cast to unsigned would exceed the count and
  // be refused. With 3 items, -1 and 3 both append and 4 raises.
  if (index >= 0 && static_cast<uint32_t>(index) > count) SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad item index");
}

}  // namespace

// The one gate from an index to an item. Unlike an insert index, the count itself is refused here.
// The list holds pointers, so the returned reference survives insertions and removals of other
// items and ends only when this item is removed.
TimelineItem& CSimpleEditTimeLine::ItemAt(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= items.size())
    SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad item index");
  return *items[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Slots, in slot order (Load and Save live with the project file).
// ---------------------------------------------------------------------------

bool CSimpleEditTimeLine::SetMode(int32_t new_mode) {
  // The first argument of Guarded is what the caller gets when the body raises; the shims below
  // differ mainly in that value.
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetMode(new_mode); });
}

int32_t CSimpleEditTimeLine::GetMode() { return mode; }

// Takes the values unchecked, so it cannot fail and needs no guard. A zero width or height is
// allowed and makes DescribeMovie take the size from the items instead.
bool CSimpleEditTimeLine::SetVideoFormat(uint16_t new_width, uint16_t new_height, int32_t new_pix_fmt) {
  width = new_width;
  height = new_height;
  pix_fmt = new_pix_fmt;
  return true;
}

// Each output may be null when the caller does not want it. The values are the stored settings, so
// zeros are handed out as zeros and not replaced by the fallback format.
bool CSimpleEditTimeLine::GetVideoFormat(int32_t* out_width, int32_t* out_height, int32_t* out_pix_fmt,
                                         double* out_fps) {
  if (out_width != nullptr) *out_width = width;
  if (out_height != nullptr) *out_height = height;
  if (out_pix_fmt != nullptr) *out_pix_fmt = pix_fmt;
  if (out_fps != nullptr) *out_fps = fps;
  return true;
}

bool CSimpleEditTimeLine::SetFrameRate(double new_fps) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetFrameRate(new_fps); });
}

// Unchecked like SetVideoFormat. If the rate or the channel count is zero, DescribeMovie ignores
// both and uses the fallback sound format.
bool CSimpleEditTimeLine::SetAudioFormat(uint16_t new_samplerate, uint16_t new_channels, bool new_littlendian,
                                         int32_t new_sampleformat) {
  samplerate = new_samplerate;
  channels = new_channels;
  littlendian = new_littlendian;
  sampleformat = new_sampleformat;
  return true;
}

bool CSimpleEditTimeLine::GetAudioFormat(int32_t* out_samplerate, int32_t* out_channels, bool* out_littlendian,
                                         int32_t* out_sampleformat) {
  if (out_samplerate != nullptr) *out_samplerate = samplerate;
  if (out_channels != nullptr) *out_channels = channels;
  if (out_littlendian != nullptr) *out_littlendian = littlendian;
  if (out_sampleformat != nullptr) *out_sampleformat = sampleformat;
  return true;
}

// This is the replacement sound of the whole timeline, held apart from the one each item has
// through SetItemReplaceAudio. Null texts are stored as empty.
void CSimpleEditTimeLine::SetReplaceAudio(const char* source, const char* importer, bool loop) {
  replace_audio_source = TextOrEmpty(source);
  replace_audio_importer = TextOrEmpty(importer);
  replace_audio_loop = loop;
}

int32_t CSimpleEditTimeLine::GetItemCount() { return static_cast<int32_t>(items.size()); }

// Returns the index the item really got, which matters when a negative index asked to append.
// Failure is -1 because 0 is a valid result.
int32_t CSimpleEditTimeLine::InsertItem(int32_t index, const char* source, const char* importer,
                                        int32_t trim_start, int32_t trim_end) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter,
                          [&] { return DoInsertItem(index, source, importer, trim_start, trim_end); });
}

int32_t CSimpleEditTimeLine::InsertItemEx(int32_t index, const ItemInfo* info) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter, [&] { return DoInsertItemEx(index, info); });
}

bool CSimpleEditTimeLine::SetItemReplaceAudio(int32_t index, const char* source, const char* importer, bool loop) {
  return Guarded(false, __LINE__, kUnitImporter,
                 [&] { return DoSetItemReplaceAudio(index, source, importer, loop); });
}

bool CSimpleEditTimeLine::SetItemTrim(int32_t index, int32_t trim_start, int32_t trim_end) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetItemTrim(index, trim_start, trim_end); });
}

bool CSimpleEditTimeLine::SetItemCrop(int32_t index, uint16_t left, uint16_t top, uint16_t right,
                                      uint16_t bottom) {
  return Guarded(false, __LINE__, kUnitImporter,
                 [&] { return DoSetItemCrop(index, left, top, right, bottom); });
}

// On failure info is left untouched, since the body checks the index and the pointer before it
// writes.
bool CSimpleEditTimeLine::GetItemInfo(int32_t index, ItemInfo* info) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoGetItemInfo(index, info); });
}

bool CSimpleEditTimeLine::RemoveItem(int32_t index) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoRemoveItem(index); });
}

void CSimpleEditTimeLine::RemoveAllItems() {
  // Destroys the items front to back. The standard does not fix the order in which clear destroys
  // elements, so the loop does, and clear then drops only null pointers.
  for (auto& item : items) item.reset();
  items.clear();
}

bool CSimpleEditTimeLine::SetItemSoundScale(int32_t index, double scale) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetItemSoundScale(index, scale); });
}

// A bad index reads as 0.0, not as the 1.0 an item starts with.
double CSimpleEditTimeLine::GetItemSoundScale(int32_t index) {
  return Guarded(0.0, __LINE__, kUnitImporter, [&] { return DoGetItemSoundScale(index); });
}

bool CSimpleEditTimeLine::SetItemDeinterlace(int32_t index, int32_t deinterlace) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetItemDeinterlace(index, deinterlace); });
}

int32_t CSimpleEditTimeLine::GetItemDeinterlace(int32_t index) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter, [&] { return DoGetItemDeinterlace(index); });
}

// A bad index counts as 0 effects, so a caller looping over the count simply does nothing.
int32_t CSimpleEditTimeLine::GetItemVideoEffectCount(int32_t index) {
  return Guarded<int32_t>(0, __LINE__, kUnitImporter, [&] { return DoGetItemVideoEffectCount(index); });
}

// The effect lasts to the end of the item; the work and its guard are those
// of InsertItemVideoEffectEx.
int32_t CSimpleEditTimeLine::InsertItemVideoEffect(int32_t index, uint32_t position, const char* name,
                                                   const char* const* names, const char* const* values) {
  // Start 0 with duration -1 means from the item's start to its end. The qualified name calls this
  // class's own version directly, without virtual dispatch.
  return CSimpleEditTimeLine::InsertItemVideoEffectEx(index, position, 0, -1, name, names, values);
}

bool CSimpleEditTimeLine::RemoveItemVideoEffect(int32_t index, uint32_t effect) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoRemoveItemVideoEffect(index, effect); });
}

int32_t CSimpleEditTimeLine::GetItemWatermarkCount(int32_t index) {
  return Guarded<int32_t>(0, __LINE__, kUnitImporter, [&] { return DoGetItemWatermarkCount(index); });
}

int32_t CSimpleEditTimeLine::InsertItemWatermark(int32_t index, uint32_t position, const char* source,
                                                 const char* text, const WatermarkInfo* info) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter,
                          [&] { return DoInsertItemWatermark(index, position, source, text, info); });
}

bool CSimpleEditTimeLine::RemoveItemWatermark(int32_t index, uint32_t watermark) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoRemoveItemWatermark(index, watermark); });
}

// The result is 0 both for a watermark without effects and for a bad item or watermark index.
int32_t CSimpleEditTimeLine::GetItemWatermarkEffectCount(int32_t index, uint32_t watermark) {
  return Guarded<int32_t>(0, __LINE__, kUnitImporter,
                          [&] { return DoGetItemWatermarkEffectCount(index, watermark); });
}

int32_t CSimpleEditTimeLine::InsertItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t position,
                                                       int32_t start, int32_t duration, const char* name,
                                                       const char* const* names, const char* const* values) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter, [&] {
    return DoInsertItemWatermarkEffect(index, watermark, position, start, duration, name, names, values);
  });
}

bool CSimpleEditTimeLine::RemoveItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t effect) {
  return Guarded(false, __LINE__, kUnitImporter,
                 [&] { return DoRemoveItemWatermarkEffect(index, watermark, effect); });
}

bool CSimpleEditTimeLine::SetItemAudioFade(int32_t index, int32_t fadein, int32_t fadeout) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetItemAudioFade(index, fadein, fadeout); });
}

bool CSimpleEditTimeLine::GetItemAudioFade(int32_t index, int32_t* fadein, int32_t* fadeout) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoGetItemAudioFade(index, fadein, fadeout); });
}

int32_t CSimpleEditTimeLine::InsertItemVideoEffectEx(int32_t index, uint32_t position, int32_t start,
                                                     int32_t duration, const char* name, const char* const* names,
                                                     const char* const* values) {
  return Guarded<int32_t>(-1, __LINE__, kUnitImporter, [&] {
    return DoInsertItemVideoEffectEx(index, position, start, duration, name, names, values);
  });
}

bool CSimpleEditTimeLine::SetItemOrgInfo(int32_t index, const OrgInfo* info) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoSetItemOrgInfo(index, info); });
}

void CSimpleEditTimeLine::SetItemCallback(ItemCallback* callback) { item_callback = callback; }

// ---------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------

bool CSimpleEditTimeLine::DoSetMode(int32_t new_mode) {
  // Raises before the assignment, so a refused value leaves the previous mode in force.
  if (new_mode != kModeVideoAudio && new_mode != kModeVideoOnly && new_mode != kModeAudioOnly)
    SEIX_RAISE(kUnitImporter, kErrBadSetting, "Bad timeline mode");
  mode = new_mode;
  return true;
}

bool CSimpleEditTimeLine::DoSetFrameRate(double new_fps) {
  // Written so that NaN fails as well.
  if (!(new_fps >= 0.0 && new_fps <= 160.0)) SEIX_RAISE(kUnitImporter, kErrBadSetting, "Bad frame rate");
  // Zero passes the check and has a meaning: DescribeMovie then takes the rate from the items.
  // Both ends of the range, 0 and 160, are accepted.
  fps = new_fps;
  return true;
}

int32_t CSimpleEditTimeLine::DoInsertItem(int32_t index, const char* source, const char* importer,
                                          int32_t trim_start, int32_t trim_end) {
  // The index is checked before the pointer, so when both are bad the caller gets the index error.
  RequireInsertIndex(index, items.size());
  RequirePointer(source);
  // The item is completed before the list is touched. If an allocation throws on the way, the list
  // is unchanged and the unique_ptr frees the half-built item.
  auto item = std::make_unique<TimelineItem>();
  item->source = source;
  if (importer != nullptr) item->source_importer = importer;
  // Trims are stored without checks; an end of -1 stands for the end of the media. The length
  // stays 0 until a load or the opening of the item sets it.
  item->trim_start = trim_start;
  item->trim_end = trim_end;
  // With 3 items, index -1 gives 3, while 0 to 3 are used as they are.
  const int32_t at = index < 0 ? static_cast<int32_t>(items.size()) : index;
  // Items from this index on move up by one, so indices held by a caller go stale, but pointers to
  // the items stay good.
  items.insert(items.begin() + at, std::move(item));
  return at;
}

int32_t CSimpleEditTimeLine::DoInsertItemEx(int32_t index, const ItemInfo* info) {
  RequireInsertIndex(index, items.size());
  RequirePointer(info);
  // Can be read only after info itself has been checked. The source is the one text that is
  // required; the optional ones below stay empty when null.
  RequirePointer(info->source);
  auto item = std::make_unique<TimelineItem>();
  item->source = info->source;
  if (info->source_importer != nullptr) item->source_importer = info->source_importer;
  if (info->replace_audio_source != nullptr) item->replace_audio_source = info->replace_audio_source;
  if (info->replace_audio_importer != nullptr) item->replace_audio_importer = info->replace_audio_importer;
  item->trim_start = info->trim_start;
  item->trim_end = info->trim_end;
  // An item holds crops in 16 bits, so the casts keep only the low 16 bits of each value.
  item->crop_left = static_cast<uint16_t>(info->crop_left);
  item->crop_top = static_cast<uint16_t>(info->crop_top);
  item->crop_right = static_cast<uint16_t>(info->crop_right);
  item->crop_bottom = static_cast<uint16_t>(info->crop_bottom);
  // Any nonzero value turns looping on; DoGetItemInfo reports it back as exactly 1.
  item->replace_audio_loop = info->replace_audio_loop != 0;
  const int32_t at = index < 0 ? static_cast<int32_t>(items.size()) : index;
  items.insert(items.begin() + at, std::move(item));
  return at;
}

bool CSimpleEditTimeLine::DoSetItemReplaceAudio(int32_t index, const char* source, const char* importer,
                                                bool loop) {
  TimelineItem& item = ItemAt(index);
  // Both strings are built before either is stored, because building them can throw. The moves
  // that follow cannot, so source, importer and loop flag change together or not at all.
  std::string new_source = TextOrEmpty(source);
  std::string new_importer = TextOrEmpty(importer);
  item.replace_audio_source = std::move(new_source);
  item.replace_audio_importer = std::move(new_importer);
  item.replace_audio_loop = loop;
  return true;
}

bool CSimpleEditTimeLine::DoSetItemTrim(int32_t index, int32_t trim_start, int32_t trim_end) {
  TimelineItem& item = ItemAt(index);
  // The item's length is not adjusted here, so until the next load or opening it still reflects
  // the earlier trims.
  item.trim_start = trim_start;
  item.trim_end = trim_end;
  return true;
}

bool CSimpleEditTimeLine::DoSetItemCrop(int32_t index, uint16_t left, uint16_t top, uint16_t right,
                                        uint16_t bottom) {
  TimelineItem& item = ItemAt(index);
  // The margins are not compared with the picture size. FallbackPictureFormat subtracts them
  // later: a width of 640 with left 10 and right 20 gives 610.
  item.crop_left = left;
  item.crop_top = top;
  item.crop_right = right;
  item.crop_bottom = bottom;
  return true;
}

bool CSimpleEditTimeLine::DoGetItemInfo(int32_t index, ItemInfo* info) {
  const TimelineItem& item = ItemAt(index);
  RequirePointer(info);
  // The texts handed out point into the item's own strings. They stay valid only until that text
  // is changed or the item is removed, so a caller that keeps them must copy them.
  info->source = item.source.c_str();
  info->source_importer = TextOrNull(item.source_importer);
  info->replace_audio_source = TextOrNull(item.replace_audio_source);
  info->replace_audio_importer = TextOrNull(item.replace_audio_importer);
  info->replace_audio_loop = item.replace_audio_loop ? 1 : 0;
  info->trim_start = item.trim_start;
  info->trim_end = item.trim_end;
  info->crop_left = item.crop_left;
  info->crop_top = item.crop_top;
  info->crop_right = item.crop_right;
  info->crop_bottom = item.crop_bottom;
  return true;
}

bool CSimpleEditTimeLine::DoRemoveItem(int32_t index) {
  // Called only for its range check; without it the erase below would be undefined for a bad
  // index.
  ItemAt(index);
  // Destroys the item and its runtime objects, and later items move down by one. Pointers got from
  // FindItemAt or NextItem for this item, and its texts from GetItemInfo, are dead afterwards.
  items.erase(items.begin() + index);
  return true;
}

bool CSimpleEditTimeLine::DoSetItemSoundScale(int32_t index, double scale) {
  // The scale is stored as given, with no range check.
  ItemAt(index).sound_scale = scale;
  return true;
}

double CSimpleEditTimeLine::DoGetItemSoundScale(int32_t index) { return ItemAt(index).sound_scale; }

bool CSimpleEditTimeLine::DoSetItemDeinterlace(int32_t index, int32_t deinterlace) {
  ItemAt(index).deinterlace = deinterlace;
  return true;
}

int32_t CSimpleEditTimeLine::DoGetItemDeinterlace(int32_t index) { return ItemAt(index).deinterlace; }

int32_t CSimpleEditTimeLine::DoGetItemVideoEffectCount(int32_t index) {
  return static_cast<int32_t>(ItemAt(index).video_effects.size());
}

bool CSimpleEditTimeLine::DoRemoveItemVideoEffect(int32_t index, uint32_t effect) {
  TimelineItem& item = ItemAt(index);
  // The index is unsigned, so a caller's -1 arrives as 4294967295 and fails this same test. Unlike
  // the insert position, it is not clamped: removing needs an existing effect.
  if (effect >= item.video_effects.size()) SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad item video effect index");
  item.video_effects.erase(item.video_effects.begin() + effect);
  return true;
}

int32_t CSimpleEditTimeLine::DoGetItemWatermarkCount(int32_t index) {
  return static_cast<int32_t>(ItemAt(index).watermarks.size());
}

int32_t CSimpleEditTimeLine::DoInsertItemWatermark(int32_t index, uint32_t position, const char* source,
                                                   const char* text, const WatermarkInfo* info) {
  TimelineItem& item = ItemAt(index);
  RequirePointer(source);
  RequirePointer(info);
  // Unlike an item index, a watermark position is never refused; beyond the end it means append.
  const uint32_t at = ClampedPosition(item.watermarks, position);
  Watermark watermark;
  watermark.source = source;
  watermark.text = TextOrEmpty(text);
  // Fills timing, position, size and loop from info. The source and text are set apart above, and
  // the effect list starts empty.
  SetPlacement(watermark, *info);
  item.watermarks.insert(item.watermarks.begin() + at, std::move(watermark));
  // The position really used, which may differ from the one asked for: position 9 with 2
  // watermarks present gives 2.
  return static_cast<int32_t>(at);
}

bool CSimpleEditTimeLine::DoRemoveItemWatermark(int32_t index, uint32_t watermark) {
  TimelineItem& item = ItemAt(index);
  // The result is dropped; the call is there to raise on a bad index before erase.
  WatermarkAt(item, watermark);
  item.watermarks.erase(item.watermarks.begin() + watermark);
  return true;
}

int32_t CSimpleEditTimeLine::DoGetItemWatermarkEffectCount(int32_t index, uint32_t watermark) {
  return static_cast<int32_t>(WatermarkAt(ItemAt(index), watermark).video_effects.size());
}

int32_t CSimpleEditTimeLine::DoInsertItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t position,
                                                         int32_t start, int32_t duration, const char* name,
                                                         const char* const* names, const char* const* values) {
  // Checks the item index first, then the watermark index. The reference stays valid through the
  // insert below, which changes only the watermark's own effect list.
  Watermark& target = WatermarkAt(ItemAt(index), watermark);
  RequirePointer(name);
  const uint32_t at = ClampedPosition(target.video_effects, position);
  WatermarkEffect effect;
  effect.name = name;
  effect.params = ParamsFrom(names, values);
  // Stored unchecked. A negative duration is not interpreted here, as the compositor gets it as it
  // is.
  effect.start = start;
  effect.duration = duration;
  target.video_effects.insert(target.video_effects.begin() + at, std::move(effect));
  return static_cast<int32_t>(at);
}

bool CSimpleEditTimeLine::DoRemoveItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t effect) {
  Watermark& target = WatermarkAt(ItemAt(index), watermark);
  if (effect >= target.video_effects.size())
    SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad item watermark effect index");
  target.video_effects.erase(target.video_effects.begin() + effect);
  return true;
}

bool CSimpleEditTimeLine::DoSetItemAudioFade(int32_t index, int32_t fadein, int32_t fadeout) {
  TimelineItem& item = ItemAt(index);
  // The fades are not compared with the item's length or with each other.
  item.audio_fadein = fadein;
  item.audio_fadeout = fadeout;
  return true;
}

bool CSimpleEditTimeLine::DoGetItemAudioFade(int32_t index, int32_t* fadein, int32_t* fadeout) {
  // The index is checked even when both outputs are null, so such a call still tells whether the
  // item exists.
  const TimelineItem& item = ItemAt(index);
  if (fadein != nullptr) *fadein = item.audio_fadein;
  if (fadeout != nullptr) *fadeout = item.audio_fadeout;
  return true;
}

int32_t CSimpleEditTimeLine::DoInsertItemVideoEffectEx(int32_t index, uint32_t position, int32_t start,
                                                       int32_t duration, const char* name,
                                                       const char* const* names, const char* const* values) {
  TimelineItem& item = ItemAt(index);
  RequirePointer(name);
  const uint32_t at = ClampedPosition(item.video_effects, position);
  VideoEffect effect;
  effect.name = name;
  // Both are kept as given, counted in ms from the item's start; a duration of -1 lasts to the
  // item's end.
  effect.start = start;
  effect.duration = duration;
  effect.params = ParamsFrom(names, values);
  item.video_effects.insert(item.video_effects.begin() + at, std::move(effect));
  return static_cast<int32_t>(at);
}

bool CSimpleEditTimeLine::DoSetItemOrgInfo(int32_t index, const OrgInfo* info) {
  // Here the pointer is checked before the index, the reverse of the other bodies, so with both
  // bad the pointer error is the one raised.
  RequirePointer(info);
  // Copies the whole record. LengthAfterLoad and the fallback formats read it, but the item's
  // length is not refreshed by this call.
  ItemAt(index).org = *info;
  return true;
}

}  // namespace AVBased
