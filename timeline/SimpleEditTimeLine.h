// The in-memory project: output settings, mode, replacement sound track and
// the ordered items. Its editing interface is ISimpleEditTimeLine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/TimelineRecords.h"

namespace AVBased {

// The interface and the mode field carry these as plain int32_t, so a value outside the three can
// be passed in and the compiler will not object.
enum TimelineMode : int32_t { kModeVideoAudio = 0, kModeVideoOnly = 1, kModeAudioOnly = 2 };

// Holds the project as public fields, with the interface's operations on top. Code that writes a
// field directly bypasses whatever checks the matching operation makes. The class is final, so the
// slots below are the last overrides.
class CSimpleEditTimeLine final : public ISimpleEditTimeLine {
 public:
  // The host is kept as a raw pointer and not deleted by the destructor, so it has to outlive this
  // timeline and the copies made from it.
  explicit CSimpleEditTimeLine(IAVHost* host);
  // The copy a source plays: settings, items (settings, length, flags), host
  // and callback; no runtime objects.
  CSimpleEditTimeLine(const CSimpleEditTimeLine& other);
  // Copying is possible only by construction; an existing timeline cannot be overwritten with
  // another one.
  CSimpleEditTimeLine& operator=(const CSimpleEditTimeLine&) = delete;
  ~CSimpleEditTimeLine();

  // Back to the empty project; host and item callback stay.
  void Reset();

  // ISimpleEditTimeLine, in slot order.
  bool Load(const char* path) override;
  bool Save(const char* path) override;
  bool SetMode(int32_t mode) override;
  int32_t GetMode() override;
  // The frame rate is not part of this call: it is set through SetFrameRate, although
  // GetVideoFormat returns it together with the size and pixel format.
  bool SetVideoFormat(uint16_t width, uint16_t height, int32_t pix_fmt) override;
  bool GetVideoFormat(int32_t* width, int32_t* height, int32_t* pix_fmt, double* fps) override;
  bool SetFrameRate(double fps) override;
  // The rate is 16 bits wide, here and in the field, so 65535 is the limit: 48000 fits, 96000 does
  // not. GetAudioFormat widens it to 32 bits on the way out.
  bool SetAudioFormat(uint16_t samplerate, uint16_t channels, bool littlendian, int32_t sampleformat) override;
  bool GetAudioFormat(int32_t* samplerate, int32_t* channels, bool* littlendian, int32_t* sampleformat) override;
  // Returns nothing, so a caller gets no word of failure here, unlike with SetItemReplaceAudio,
  // which does the same for a single item.
  void SetReplaceAudio(const char* source, const char* importer, bool loop) override;
  int32_t GetItemCount() override;
  // The index is signed, so a negative one can arrive as well as one past the end.
  int32_t InsertItem(int32_t index, const char* source, const char* importer, int32_t trim_start, int32_t trim_end) override;
  int32_t InsertItemEx(int32_t index, const ItemInfo* info) override;
  bool SetItemReplaceAudio(int32_t index, const char* source, const char* importer, bool loop) override;
  bool SetItemTrim(int32_t index, int32_t trim_start, int32_t trim_end) override;
  bool SetItemCrop(int32_t index, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) override;
  bool GetItemInfo(int32_t index, ItemInfo* info) override;
  bool RemoveItem(int32_t index) override;
  void RemoveAllItems() override;
  bool SetItemSoundScale(int32_t index, double scale) override;
  double GetItemSoundScale(int32_t index) override;
  bool SetItemDeinterlace(int32_t index, int32_t deinterlace) override;
  int32_t GetItemDeinterlace(int32_t index) override;
  int32_t GetItemVideoEffectCount(int32_t index) override;
  // No count comes with names and values, so their length has to be found from the arrays
  // themselves. This form has no start or duration; InsertItemVideoEffectEx takes both.
  int32_t InsertItemVideoEffect(int32_t index, uint32_t position, const char* name, const char* const* names, const char* const* values) override;
  bool RemoveItemVideoEffect(int32_t index, uint32_t effect) override;
  int32_t GetItemWatermarkCount(int32_t index) override;
  int32_t InsertItemWatermark(int32_t index, uint32_t position, const char* source, const char* text, const WatermarkInfo* info) override;
  bool RemoveItemWatermark(int32_t index, uint32_t watermark) override;
  int32_t GetItemWatermarkEffectCount(int32_t index, uint32_t watermark) override;
  // Addressed in three steps: the item, the watermark within it, then the position among that
  // watermark's effects. Removing an earlier entry from a list shifts the numbers after it, so an
  // index kept across a removal may mean another entry.
  int32_t InsertItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t position, int32_t start, int32_t duration, const char* name, const char* const* names, const char* const* values) override;
  bool RemoveItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t effect) override;
  bool SetItemAudioFade(int32_t index, int32_t fadein, int32_t fadeout) override;
  bool GetItemAudioFade(int32_t index, int32_t* fadein, int32_t* fadeout) override;
  int32_t InsertItemVideoEffectEx(int32_t index, uint32_t position, int32_t start, int32_t duration, const char* name, const char* const* names, const char* const* values) override;
  bool SetItemOrgInfo(int32_t index, const OrgInfo* info) override;
  void SetItemCallback(ItemCallback* callback) override;

  // Order in the vector is the item index. Items are held by pointer, so a TimelineItem keeps its
  // address when the vector grows or others are inserted before it; a reference to it ends when
  // that item is removed or the project is reset.
  std::vector<std::unique_ptr<TimelineItem>> items;
  uint16_t width = 0;
  uint16_t height = 0;
  int32_t pix_fmt = -1;
  double fps = 0.0;
  uint16_t channels = 0;
  uint16_t samplerate = 0;
  int32_t sampleformat = 0;
  bool littlendian = true;
  std::string replace_audio_source;
  // A runtime object beside the two names that describe it. The copy constructor leaves it out, so
  // a copy starts with the names filled in and this empty; Reset drops it.
  HostPtr<IAVSource> replace_audio_media;
  std::string replace_audio_importer;
  bool replace_audio_loop = false;
  // Holds a TimelineMode value.
  int32_t mode = kModeVideoAudio;
  IAVHost* host = nullptr;
  // Null until SetItemCallback is used. Like the host it is not owned, and copies take the same
  // pointer, so it must stay valid for them too.
  ItemCallback* item_callback = nullptr;
  // Absolute folder of the project file last read, empty for a project
  // never read; relative media paths are also looked for there
  // (projectfile/MediaOpening.h).
  std::string project_folder;

 private:
  // Checked access for the editing operations: raises "Bad item index".
  TimelineItem& ItemAt(int32_t index);

  // Bodies of the guarded slots; they raise, the slots answer the failure value.
  bool DoSetMode(int32_t mode);
  bool DoSetFrameRate(double fps);
  int32_t DoInsertItem(int32_t index, const char* source, const char* importer, int32_t trim_start,
                       int32_t trim_end);
  int32_t DoInsertItemEx(int32_t index, const ItemInfo* info);
  bool DoSetItemReplaceAudio(int32_t index, const char* source, const char* importer, bool loop);
  bool DoSetItemTrim(int32_t index, int32_t trim_start, int32_t trim_end);
  bool DoSetItemCrop(int32_t index, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom);
  bool DoGetItemInfo(int32_t index, ItemInfo* info);
  bool DoRemoveItem(int32_t index);
  bool DoSetItemSoundScale(int32_t index, double scale);
  double DoGetItemSoundScale(int32_t index);
  bool DoSetItemDeinterlace(int32_t index, int32_t deinterlace);
  // Returns the setting itself, so a bad index cannot be reported from in here except by raising;
  // the same goes for the counts and the sound scale.
  int32_t DoGetItemDeinterlace(int32_t index);
  int32_t DoGetItemVideoEffectCount(int32_t index);
  bool DoRemoveItemVideoEffect(int32_t index, uint32_t effect);
  int32_t DoGetItemWatermarkCount(int32_t index);
  int32_t DoInsertItemWatermark(int32_t index, uint32_t position, const char* source, const char* text,
                                const WatermarkInfo* info);
  bool DoRemoveItemWatermark(int32_t index, uint32_t watermark);
  int32_t DoGetItemWatermarkEffectCount(int32_t index, uint32_t watermark);
  int32_t DoInsertItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t position, int32_t start,
                                      int32_t duration, const char* name, const char* const* names,
                                      const char* const* values);
  bool DoRemoveItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t effect);
  bool DoSetItemAudioFade(int32_t index, int32_t fadein, int32_t fadeout);
  bool DoGetItemAudioFade(int32_t index, int32_t* fadein, int32_t* fadeout);
  // The only body for inserting a video effect on an item; the shorter InsertItemVideoEffect has
  // none of its own.
  int32_t DoInsertItemVideoEffectEx(int32_t index, uint32_t position, int32_t start, int32_t duration,
                                    const char* name, const char* const* names, const char* const* values);
  bool DoSetItemOrgInfo(int32_t index, const OrgInfo* info);
};

}  // namespace AVBased
