// PLACEHOLDER: replaced by the timeline source.
#include "playback/SimpleEditAVSource.h"

#include "plugin/BaseException.h"

namespace AVBased {
CSimpleEditAVSource::CSimpleEditAVSource(IAVHost*, const CSimpleEditTimeLine&) {
  SEIX_RAISE(kUnitImporter, kErrNotImplemented, "Not implement");
}
int32_t CSimpleEditAVSource::Reserved0(int32_t) { return 0; }
bool CSimpleEditAVSource::Seek(uint32_t) { return true; }
bool CSimpleEditAVSource::Reserved2() { return true; }
bool CSimpleEditAVSource::Reserved3() { return false; }
int32_t CSimpleEditAVSource::GetDuration() { return 0; }
int32_t CSimpleEditAVSource::GetPosition() { return 0; }
bool CSimpleEditAVSource::Read(IRawAudioFrame**, IRawVideoFrame**, uint32_t*, int32_t) { return false; }
bool CSimpleEditAVSource::IsEnd() { return true; }
void CSimpleEditAVSource::Release() {}
void CSimpleEditAVSource::GetStreams(int32_t*, int32_t*) {}
}  // namespace AVBased
