/*
 * Describes raw sound as a list of planes pointing at memory kept elsewhere, and makes copies that
 * own theirs. SetFormat shapes the plane list, SetPlane points it at data, and the sample count is
 * worked out from the two. A frame that must outlive the memory it points into is cloned: the
 * description is copied first, then each plane that has data, and the result deletes itself on
 * Release.
 */
#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "timeline/TimeUnits.h"

namespace AVBased {

// Each mask has as many bits set as there are channels: 0x33 has four. Other counts, 7 and 9 among
// them, get 0.
uint64_t DefaultChannelLayout(int32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x607;
    case 6: return 0x60F;
    case 8: return 0x63F;
    case 10: return 0x6000063F;
    default: return 0;
  }
}

CRawAudioFrame::CRawAudioFrame(int32_t format, bool little_endian, bool interleaved, int32_t sample_rate,
                               int32_t channels, uint64_t layout)
    : format_(format), little_endian_(little_endian), interleaved_(interleaved) {
  SetFormat(sample_rate, channels, layout);
}

// Copies the plane pointers, so both frames share memory until CopyPlaneData runs. Both ownership
// flags stay false here, so dropping the copy at this point frees nothing.
CRawAudioFrame::CRawAudioFrame(const CRawAudioFrame& other)
    : IRawAudioFrame(other),
      format_(other.format_),
      little_endian_(other.little_endian_),
      planes_(other.planes_),
      timestamp_(other.timestamp_),
      layout_(other.layout_),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      interleaved_(other.interleaved_) {}

CRawAudioFrame::~CRawAudioFrame() {
  if (!owns_buffers_) return;
  for (Plane& plane : planes_) HeapFree{}(plane.data);
}

bool CRawAudioFrame::SetFormat(int32_t sample_rate, int32_t channels, uint64_t layout) {
  if (sample_rate == sample_rate_ && channels == channels_ && layout == 0) return false;
  const bool channels_changed = channels != channels_;
  // When the channel count changes, interleaved sound keeps its one plane and the pointer in it;
  // planar sound loses its pointers and needs SetPlane again.
  const bool rebuild = (channels_changed && !interleaved_) || planes_.empty();
  if (rebuild) {
    planes_.clear();
    const int32_t count = (interleaved_ || channels == 1) ? 1 : std::max(channels, 0);
    planes_.resize(static_cast<size_t>(count));
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  // With layout 0, a change of rate alone keeps the layout set before.
  if (layout != 0) {
    layout_ = layout;
  } else if (rebuild || channels_changed) {
    layout_ = DefaultChannelLayout(channels);
  }
  return rebuild;
}

void CRawAudioFrame::SetPlane(int32_t plane, uint8_t* data, uint32_t size) {
  if (plane < 0 || static_cast<size_t>(plane) >= planes_.size()) return;
  planes_[static_cast<size_t>(plane)] = Plane{data, size};
}

int32_t CRawAudioFrame::GetSampleFormat() { return format_; }
int32_t CRawAudioFrame::GetSampleRate() { return sample_rate_; }
int32_t CRawAudioFrame::GetChannels() { return channels_; }
uint64_t CRawAudioFrame::GetChannelLayout() { return layout_; }
// True for planar mono too, where the single plane holds the same bytes either way.
bool CRawAudioFrame::IsInterleaved() { return planes_.size() == 1; }
bool CRawAudioFrame::IsLittleEndian() { return little_endian_; }

uint32_t CRawAudioFrame::GetSampleCount() {
  const auto bytes = static_cast<uint32_t>(SampleFormatBytes(format_));
  if (planes_.empty() || bytes == 0) return 0;
  // Plane 0 speaks for all planes. Interleaved 16-bit stereo of 176400 bytes gives 88200 samples,
  // so 44100 per channel.
  const uint32_t per_channel = planes_[0].size / bytes;
  if (planes_.size() > 1) return per_channel;
  return channels_ > 0 ? per_channel / static_cast<uint32_t>(channels_) : 0;
}

uint8_t* CRawAudioFrame::GetPlane(int32_t plane, int32_t* size) {
  if (size == nullptr || plane < 0 || static_cast<size_t>(plane) >= planes_.size()) return nullptr;
  const Plane& p = planes_[static_cast<size_t>(plane)];
  *size = static_cast<int32_t>(p.size);
  return p.data;
}

int64_t CRawAudioFrame::GetTimestamp() { return timestamp_; }
void CRawAudioFrame::SetTimestamp(int64_t timestamp) { timestamp_ = timestamp; }

void CRawAudioFrame::Release() {
  // Does nothing on a frame that lives inside another object; only a finished clone is deleted.
  if (self_releasing_) delete this;
}

IRawAudioFrame* CRawAudioFrame::Clone() {
  return Guarded<IRawAudioFrame*>(nullptr, __LINE__, kUnitAudioFrame, [&] { return DoClone(); });
}

IRawAudioFrame* CRawAudioFrame::DoClone() {
  std::unique_ptr<CRawAudioFrame> copy(new CRawAudioFrame(*this));
  // Set before the copying, so that the destructor frees the finished blocks if a later allocation
  // fails.
  copy->owns_buffers_ = true;
  const bool copied = Guarded(false, __LINE__, kUnitAudioFrame, [&] {
    copy->CopyPlaneData();
    return true;
  });
  if (!copied) {
    copy.reset();  // frees the plane copies made so far
    RaiseThreadError();
  }
  copy->self_releasing_ = true;
  return copy.release();
}

void CRawAudioFrame::CopyPlaneData() {
  for (size_t i = 0; i < planes_.size(); ++i) {
    Plane& plane = planes_[i];
    if (plane.data == nullptr) continue;
    // Every copy block has 2 spare bytes past the plane, never written.
    HeapBlock block = AllocateHeapBlock(size_t{plane.size} + 2);
    if (!block) {
      // Planes not yet copied still point into the original frame.
      for (size_t j = i; j < planes_.size(); ++j) planes_[j].data = nullptr;
      SEIX_RAISE(kUnitResKeeper, kErrNoMemory, "No enough memory");
    }
    if (plane.size != 0) std::memcpy(block.get(), plane.data, plane.size);
    plane.data = block.release();
  }
}

SilenceFrame::SilenceFrame()
    : frame_(kOwnSoundFormat, kOwnSoundLittleEndian, true, kOwnSoundRate, kOwnSoundChannels, 0),
      buffer_(AllocateHeapBlock(kBufferBytes)) {
  if (!buffer_) SEIX_RAISE(kUnitResKeeper, kErrNoMemory, "No enough memory");
}

CRawAudioFrame* SilenceFrame::Fill(int32_t ms) {
  // Whoever was handed the frame before may have written into the buffer through GetPlane.
  std::memset(buffer_.get(), 0, kBufferBytes);
  // Dividing before multiplying by the frame size keeps whole sample frames: 66 ms gives 2910
  // frames, so 11640 bytes.
  const int64_t bytes = int64_t{ms} * kOwnSoundRate / kMsPerSecond * kOwnSoundFrameBytes;
  frame_.SetPlane(0, buffer_.get(), static_cast<uint32_t>(std::clamp<int64_t>(bytes, 0, kBufferBytes)));
  return &frame_;
}

}  // namespace AVBased
