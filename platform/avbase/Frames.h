// Frames of this framework layer: video frames over AVFrame, audio frames
// over plane pointers. Shared by the base library and the host object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avbase/LibavOwned.h"
#include "plugin/AVBased.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vorel {

AVFramePtr MakeAVFrame();  // throws std::bad_alloc

// A picture held by an AVFrame. The AVFrame's buffers are reference counted
// (decoded or allocated pictures) or borrowed (a view over another frame's
// planes, valid while those are). Time, duration and repeat live here, not in
// the AVFrame. A frame made by Clone is self-releasing; any other frame is
// destroyed by its maker.
class VideoFrame final : public AVBased::IRawVideoFrame {
 public:
  VideoFrame();
  ~VideoFrame();

  int32_t GetPixelFormat() override { return code_; }
  void GetSize(int32_t* width, int32_t* height) override;
  int32_t GetTime() override { return time_; }
  void SetTime(int32_t ms) override { time_ = ms; }
  void Release() override;
  uint32_t GetFrameDuration() override { return static_cast<uint32_t>(duration_); }
  void SetFrameDuration(int32_t ms) override { duration_ = ms; }
  uint8_t* GetData(int32_t plane) override;
  void SetRepeat(int32_t count, int32_t ms) override;
  AVBased::IRawVideoFrame* Clone() override;
  bool IsWritable() override;
  int32_t GetStride(int32_t plane) override;
  void GetRepeat(int32_t* count, int32_t* ms) override;

  // The AVFrame itself; its format, width and height describe the picture.
  AVFrame* av() { return frame_.get(); }
  // Takes over a picture's description after av() was filled; `code` is the
  // framework code of av()->format. Clears the repeat.
  void SetPicture(int32_t code, int32_t time, int32_t duration);
  // Copies time, duration and repeat from any frame.
  void CopyTiming(AVBased::IRawVideoFrame* from);
  // Drops the picture (buffers unreferenced; a view just forgets its planes).
  void Clear();
  // Gives the picture own buffers of `format` and size, reused while no
  // clone shares them and the geometry is unchanged. True when new buffers
  // were allocated (their content is undefined). Throws std::bad_alloc.
  bool EnsureBuffers(int32_t code, int32_t width, int32_t height);

 private:
  AVFramePtr frame_;
  int32_t code_ = -1;
  int32_t time_ = 0;
  int32_t duration_ = 0;
  int32_t repeat_count_ = 0;  // 0 = never set
  int32_t repeat_ms_ = 0;
  bool self_releasing_ = false;
};

// The planes of any framework video frame, as FFmpeg wants them.
struct PlaneView {
  uint8_t* data[4] = {};
  int linesize[4] = {};
  int32_t width = 0;
  int32_t height = 0;
  int32_t code = -1;
};
// False when the frame has no picture or a code this layer does not know.
bool ViewOf(AVBased::IRawVideoFrame* frame, PlaneView* view);

// Audio samples behind plane pointers. The planes point at memory of the
// frame's maker unless the frame owns them (clones, and frames filled
// through Storage()).
class AudioFrame final : public AVBased::IRawAudioFrame {
 public:
  AudioFrame() = default;
  ~AudioFrame() override = default;

  int32_t GetSampleFormat() override { return format_; }
  int32_t GetSampleRate() override { return rate_; }
  int32_t GetChannels() override { return channels_; }
  uint64_t GetChannelLayout() override { return layout_; }
  bool IsInterleaved() override { return plane_count_ == 1; }
  bool IsLittleEndian() override { return little_endian_; }
  uint32_t GetSampleCount() override;
  uint8_t* GetPlane(int32_t plane, int32_t* size) override;
  int64_t GetTimestamp() override { return timestamp_; }
  void SetTimestamp(int64_t timestamp) override { timestamp_ = timestamp; }
  void Release() override;
  AVBased::IRawAudioFrame* Clone() override;

  // Describes the samples; plane pointers are set by SetPlane.
  void SetFormat(int32_t format, int32_t rate, int32_t channels, uint64_t layout, bool little_endian,
                 int32_t plane_count);
  void SetPlane(int32_t plane, uint8_t* data, int32_t size);
  // A buffer the frame keeps for its maker, grown to at least `bytes`
  // (never shrunk, so a steady stream stops allocating).
  uint8_t* Storage(size_t bytes);

  static constexpr int32_t kMaxPlanes = 64;

 private:
  int32_t format_ = 0;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  uint64_t layout_ = 0;
  bool little_endian_ = true;
  int64_t timestamp_ = 0;
  int32_t plane_count_ = 0;
  uint8_t* planes_[kMaxPlanes] = {};
  int32_t sizes_[kMaxPlanes] = {};
  std::vector<uint8_t> storage_;
  bool self_releasing_ = false;
};

// Default speaker mask for a channel count (0 when there is none).
uint64_t DefaultChannelLayout(int32_t channels);

}  // namespace vorel
