// PLACEHOLDER: replaced by the editing interface implementation.
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

bool CSimpleEditTimeLine::SetMode(int32_t) { return false; }
int32_t CSimpleEditTimeLine::GetMode() { return -1; }
bool CSimpleEditTimeLine::SetVideoFormat(uint16_t, uint16_t, int32_t) { return false; }
bool CSimpleEditTimeLine::GetVideoFormat(int32_t*, int32_t*, int32_t*, double*) { return false; }
bool CSimpleEditTimeLine::SetFrameRate(double) { return false; }
bool CSimpleEditTimeLine::SetAudioFormat(uint16_t, uint16_t, bool, int32_t) { return false; }
bool CSimpleEditTimeLine::GetAudioFormat(int32_t*, int32_t*, bool*, int32_t*) { return false; }
void CSimpleEditTimeLine::SetReplaceAudio(const char*, const char*, bool) {}
int32_t CSimpleEditTimeLine::GetItemCount() { return -1; }
int32_t CSimpleEditTimeLine::InsertItem(int32_t, const char*, const char*, int32_t, int32_t) { return -1; }
int32_t CSimpleEditTimeLine::InsertItemEx(int32_t, const ItemInfo*) { return -1; }
bool CSimpleEditTimeLine::SetItemReplaceAudio(int32_t, const char*, const char*, bool) { return false; }
bool CSimpleEditTimeLine::SetItemTrim(int32_t, int32_t, int32_t) { return false; }
bool CSimpleEditTimeLine::SetItemCrop(int32_t, uint16_t, uint16_t, uint16_t, uint16_t) { return false; }
bool CSimpleEditTimeLine::GetItemInfo(int32_t, ItemInfo*) { return false; }
bool CSimpleEditTimeLine::RemoveItem(int32_t) { return false; }
void CSimpleEditTimeLine::RemoveAllItems() {}
bool CSimpleEditTimeLine::SetItemSoundScale(int32_t, double) { return false; }
double CSimpleEditTimeLine::GetItemSoundScale(int32_t) { return 0.0; }
bool CSimpleEditTimeLine::SetItemDeinterlace(int32_t, int32_t) { return false; }
int32_t CSimpleEditTimeLine::GetItemDeinterlace(int32_t) { return -1; }
int32_t CSimpleEditTimeLine::GetItemVideoEffectCount(int32_t) { return -1; }
int32_t CSimpleEditTimeLine::InsertItemVideoEffect(int32_t, uint32_t, const char*, const char* const*, const char* const*) { return -1; }
bool CSimpleEditTimeLine::RemoveItemVideoEffect(int32_t, uint32_t) { return false; }
int32_t CSimpleEditTimeLine::GetItemWatermarkCount(int32_t) { return -1; }
int32_t CSimpleEditTimeLine::InsertItemWatermark(int32_t, uint32_t, const char*, const char*, const WatermarkInfo*) { return -1; }
bool CSimpleEditTimeLine::RemoveItemWatermark(int32_t, uint32_t) { return false; }
int32_t CSimpleEditTimeLine::GetItemWatermarkEffectCount(int32_t, uint32_t) { return -1; }
int32_t CSimpleEditTimeLine::InsertItemWatermarkEffect(int32_t, uint32_t, uint32_t, int32_t, int32_t, const char*, const char* const*, const char* const*) { return -1; }
bool CSimpleEditTimeLine::RemoveItemWatermarkEffect(int32_t, uint32_t, uint32_t) { return false; }
bool CSimpleEditTimeLine::SetItemAudioFade(int32_t, int32_t, int32_t) { return false; }
bool CSimpleEditTimeLine::GetItemAudioFade(int32_t, int32_t*, int32_t*) { return false; }
int32_t CSimpleEditTimeLine::InsertItemVideoEffectEx(int32_t, uint32_t, int32_t, int32_t, const char*, const char* const*, const char* const*) { return -1; }
bool CSimpleEditTimeLine::SetItemOrgInfo(int32_t, const OrgInfo*) { return false; }
void CSimpleEditTimeLine::SetItemCallback(ItemCallback*) {}
TimelineItem& CSimpleEditTimeLine::ItemAt(int32_t index) { return *items.at(static_cast<size_t>(index)); }

}  // namespace AVBased
