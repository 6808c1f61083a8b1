// The module's own raw audio frame: clones that keep read-ahead frames
// alive, silence, and the frames of the replacement-audio feed.
#pragma once

#include <cstdint>
#include <vector>

#include "avbase/avbase_srcutils/SoundForm.h"
#include "dependency/VorelBased/HeapBlock.h"
#include "plugin/AVBased.h"

namespace AVBased {

// Default speaker mask for a channel count; 0 when there is none.
uint64_t DefaultChannelLayout(int32_t channels);

class CRawAudioFrame : public IRawAudioFrame {
 public:
  struct Plane {
    uint8_t* data = nullptr;
    uint32_t size = 0;  // bytes
  };

  // Empty planes that whoever fills the frame points at memory it keeps;
  // layout 0 takes the default for the channel count.
  CRawAudioFrame(int32_t format, bool little_endian, bool interleaved, int32_t sample_rate, int32_t channels,
                 uint64_t layout);
  ~CRawAudioFrame() override;
  CRawAudioFrame& operator=(const CRawAudioFrame&) = delete;

  // True when the planes were rebuilt.
  bool SetFormat(int32_t sample_rate, int32_t channels, uint64_t layout);
  // Points a plane at memory the caller keeps; an index without a plane is ignored.
  void SetPlane(int32_t plane, uint8_t* data, uint32_t size);
  int32_t PlaneCount() const { return static_cast<int32_t>(planes_.size()); }

  int32_t GetSampleFormat() override;
  int32_t GetSampleRate() override;
  int32_t GetChannels() override;
  uint64_t GetChannelLayout() override;
  bool IsInterleaved() override;
  bool IsLittleEndian() override;
  // 0 without planes, channels or a sized format.
  uint32_t GetSampleCount() override;
  uint8_t* GetPlane(int32_t plane, int32_t* size) override;
  int64_t GetTimestamp() override;
  void SetTimestamp(int64_t timestamp) override;
  void Release() override;
  // Guarded: null on failure, the reason in the thread's error object.
  IRawAudioFrame* Clone() override;

 private:
  // Copies the description and the plane list (not the data); used by Clone.
  CRawAudioFrame(const CRawAudioFrame& other);
  IRawAudioFrame* DoClone();
  // Replaces every plane's data by a copy of its own.
  void CopyPlaneData();

  int32_t format_;
  bool little_endian_;
  bool self_releasing_ = false;
  std::vector<Plane> planes_;
  int64_t timestamp_ = 0;
  uint64_t layout_ = 0;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  bool interleaved_;
  // Plane blocks came from AllocateHeapBlock and are freed with the frame.
  bool owns_buffers_ = false;
};

// Silence in the module's own sound form (SoundForm.h) over a one-second
// buffer of its own, refilled in place.
class SilenceFrame {
 public:
  SilenceFrame();  // "No enough memory" (10021007, res_keeper) on failure
  SilenceFrame(const SilenceFrame&) = delete;
  SilenceFrame& operator=(const SilenceFrame&) = delete;
  ~SilenceFrame() = default;

  static constexpr uint32_t kBufferBytes = kOwnSoundSecondBytes;

  // Zeroes the buffer and sets plane 0 to `ms` of it (0 to one second).
  CRawAudioFrame* Fill(int32_t ms);
  CRawAudioFrame* frame() { return &frame_; }

 private:
  CRawAudioFrame frame_;
  HeapBlock buffer_;  // kBufferBytes
};

}  // namespace AVBased
