// Frames made by the test host: plain memory, deep clones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/AVBased.h"

namespace testhost {

class TestVideoFrame : public AVBased::IRawVideoFrame {
 public:
  TestVideoFrame(int32_t pixel_format, int32_t width, int32_t height, int32_t time_ms, uint32_t duration_ms,
                 bool has_picture = true);
  virtual ~TestVideoFrame() = default;

  int32_t GetPixelFormat() override { return pixel_format_; }
  void GetSize(int32_t* width, int32_t* height) override;
  int32_t GetTime() override { return time_; }
  void SetTime(int32_t ms) override { time_ = ms; }
  void Release() override;
  uint32_t GetFrameDuration() override { return duration_; }
  void SetFrameDuration(int32_t ms) override { duration_ = static_cast<uint32_t>(ms); }
  uint8_t* GetData(int32_t plane) override;
  void SetRepeat(int32_t count, int32_t ms) override;
  AVBased::IRawVideoFrame* Clone() override;
  bool IsWritable() override { return writable_; }
  int32_t GetStride(int32_t plane) override;
  void GetRepeat(int32_t* count, int32_t* ms) override;

  // Becomes a new frame of the producer without giving back its memory.
  void Reset(int32_t pixel_format, int32_t width, int32_t height, int32_t time_ms, uint32_t duration_ms,
             bool has_picture = true);
  void set_writable(bool writable) { writable_ = writable; }
  void set_pixel_format(int32_t code) { pixel_format_ = code; }
  // A tag the frame's producer chose; survives clones.
  int64_t tag = 0;
  // When set, Clone answers null and leaves "No enough memory" in the thread's error object.
  static bool fail_clones;

 private:
  int32_t pixel_format_;
  int32_t width_;
  int32_t height_;
  int32_t time_;
  uint32_t duration_;
  bool writable_ = true;
  bool is_clone_ = false;
  int32_t repeat_count_ = 1;
  int32_t repeat_ms_ = -1;
  std::vector<uint8_t> data_;  // empty = no picture
};

class TestAudioFrame : public AVBased::IRawAudioFrame {
 public:
  // Interleaved unless `planar`; `samples` per channel, zero-filled.
  TestAudioFrame(int32_t format, int32_t sample_rate, int32_t channels, uint32_t samples, int64_t timestamp,
                 bool little_endian = true, bool planar = false);

  int32_t GetSampleFormat() override { return format_; }
  int32_t GetSampleRate() override { return sample_rate_; }
  int32_t GetChannels() override { return channels_; }
  uint64_t GetChannelLayout() override { return 0; }
  bool IsInterleaved() override { return planes_.size() == 1; }
  bool IsLittleEndian() override { return little_endian_; }
  uint32_t GetSampleCount() override;
  uint8_t* GetPlane(int32_t plane, int32_t* size) override;
  int64_t GetTimestamp() override { return timestamp_; }
  void SetTimestamp(int64_t timestamp) override { timestamp_ = timestamp; }
  void Release() override;
  AVBased::IRawAudioFrame* Clone() override;

  // Becomes a new interleaved frame without giving back its memory.
  void Reset(int32_t format, int32_t sample_rate, int32_t channels, uint32_t samples, int64_t timestamp);
  // Sets every sample of a signed 16-bit frame.
  void FillS16(int16_t value);
  std::vector<std::vector<uint8_t>>& planes() { return planes_; }
  int64_t tag = 0;
  // When set, Clone answers null and leaves "No enough memory" in the thread's error object.
  static bool fail_clones;

 private:
  int32_t format_;
  int32_t sample_rate_;
  int32_t channels_;
  bool little_endian_;
  int64_t timestamp_;
  bool is_clone_ = false;
  std::vector<std::vector<uint8_t>> planes_;
};

}  // namespace testhost
