/*
 * Builds plain-memory video and audio frames whose lifetime depends on how they were made. A frame
 * built by its constructor belongs to whoever built it and ignores Release, so a producer can
 * refill it with Reset, while a frame from Clone is a separate heap object that deletes itself on
 * Release. Clone asks FaultPlan first and the class-wide fail_clones switch second, and either one
 * makes it return null. Both Clone and Release open a HostScope before they allocate or delete.
 */
#include "tests/testhost/TestFrames.h"

#include "tests/testhost/Faults.h"

namespace testhost {

bool TestVideoFrame::fail_clones = false;
bool TestAudioFrame::fail_clones = false;

TestVideoFrame::TestVideoFrame(int32_t pixel_format, int32_t width, int32_t height, int32_t time_ms,
                               uint32_t duration_ms, bool has_picture)
    : pixel_format_(pixel_format), width_(width), height_(height), time_(time_ms), duration_(duration_ms) {
  // One byte per pixel whatever the format, so 16x16 takes 256 bytes. Sizes of zero or less count
  // as 1, because an empty buffer means "no picture".
  if (has_picture) data_.assign(static_cast<size_t>(width > 0 ? width : 1) * (height > 0 ? height : 1), 0);
}

void TestVideoFrame::Reset(int32_t pixel_format, int32_t width, int32_t height, int32_t time_ms,
                           uint32_t duration_ms, bool has_picture) {
  pixel_format_ = pixel_format;
  width_ = width;
  height_ = height;
  time_ = time_ms;
  duration_ = duration_ms;
  writable_ = true;
  repeat_count_ = 1;
  repeat_ms_ = -1;
  if (has_picture) {
    // Unlike the constructor, resize zeroes only bytes added beyond the old size, so earlier pixel
    // values can remain. The tag is not reset either.
    data_.resize(static_cast<size_t>(width > 0 ? width : 1) * (height > 0 ? height : 1));
  } else {
    data_.clear();
  }
}

void TestVideoFrame::GetSize(int32_t* width, int32_t* height) {
  *width = width_;
  *height = height_;
}

void TestVideoFrame::Release() {
  HostScope scope;
  if (is_clone_) delete this;
}

uint8_t* TestVideoFrame::GetData(int32_t plane) {
  return plane == 0 && !data_.empty() ? data_.data() : nullptr;
}

void TestVideoFrame::SetRepeat(int32_t count, int32_t ms) {
  repeat_count_ = count;
  repeat_ms_ = ms;
}

AVBased::IRawVideoFrame* TestVideoFrame::Clone() {
  HostScope scope;
  if (FaultPlan::Get().Fail("Clone", "video")) return nullptr;
  if (fail_clones) {
    GetVorelException()->Set(10021007, "No enough memory", 0, "test host");
    return nullptr;
  }
  // The copy constructor duplicates the pixels, tag and writable flag. Marking the copy afterwards
  // is what lets its Release free it.
  auto* copy = new TestVideoFrame(*this);
  copy->is_clone_ = true;
  return copy;
}

int32_t TestVideoFrame::GetStride(int32_t plane) { return plane == 0 && !data_.empty() ? width_ : 0; }

void TestVideoFrame::GetRepeat(int32_t* count, int32_t* ms) {
  *count = repeat_count_;
  *ms = repeat_ms_ < 0 ? static_cast<int32_t>(duration_) : repeat_ms_;
}

TestAudioFrame::TestAudioFrame(int32_t format, int32_t sample_rate, int32_t channels, uint32_t samples,
                               int64_t timestamp, bool little_endian, bool planar)
    : format_(format),
      sample_rate_(sample_rate),
      channels_(channels),
      little_endian_(little_endian),
      timestamp_(timestamp) {
  // Bytes for one channel: 1920 signed 16-bit samples take 3840, so interleaved stereo needs one
  // plane of 7680. Planar mono also gets one plane and therefore reports itself as interleaved.
  const size_t bytes = static_cast<size_t>(AVBased::SampleFormatBytes(format)) * samples;
  if (planar && channels > 1) {
    planes_.assign(static_cast<size_t>(channels), std::vector<uint8_t>(bytes, 0));
  } else {
    planes_.assign(1, std::vector<uint8_t>(bytes * static_cast<size_t>(channels), 0));
  }
}

void TestAudioFrame::Reset(int32_t format, int32_t sample_rate, int32_t channels, uint32_t samples,
                           int64_t timestamp) {
  format_ = format;
  sample_rate_ = sample_rate;
  channels_ = channels;
  little_endian_ = true;
  timestamp_ = timestamp;
  // Dropping to one plane makes a formerly planar frame interleaved, since the layout is read from
  // the plane count.
  planes_.resize(1);
  planes_[0].assign(static_cast<size_t>(AVBased::SampleFormatBytes(format)) * samples * static_cast<size_t>(channels),
                    0);
}

void TestAudioFrame::FillS16(int16_t value) {
  if (format_ != AVBased::kSampleS16) return;
  for (auto& plane : planes_) {
    for (size_t i = 0; i + 1 < plane.size(); i += 2) {
      // Low byte first: -2 is 0xFFFE and is stored as FE, FF.
      plane[i] = static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF);
      plane[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
  }
}

uint32_t TestAudioFrame::GetSampleCount() {
  const uint32_t bytes = static_cast<uint32_t>(AVBased::SampleFormatBytes(format_));
  if (bytes == 0 || channels_ <= 0 || planes_.empty()) return 0;
  const uint32_t size = static_cast<uint32_t>(planes_[0].size());
  // A single plane holds all channels, so 7680 / 2 / 2 gives 1920; a planar frame's first plane
  // already covers just one channel.
  return planes_.size() == 1 ? size / bytes / static_cast<uint32_t>(channels_) : size / bytes;
}

uint8_t* TestAudioFrame::GetPlane(int32_t plane, int32_t* size) {
  // On these null returns *size is left unwritten.
  if (size == nullptr || plane < 0 || static_cast<size_t>(plane) >= planes_.size()) return nullptr;
  *size = static_cast<int32_t>(planes_[static_cast<size_t>(plane)].size());
  return planes_[static_cast<size_t>(plane)].data();
}

void TestAudioFrame::Release() {
  HostScope scope;
  if (is_clone_) delete this;
}

AVBased::IRawAudioFrame* TestAudioFrame::Clone() {
  HostScope scope;
  if (FaultPlan::Get().Fail("Clone", "audio")) return nullptr;
  if (fail_clones) {
    GetVorelException()->Set(10021007, "No enough memory", 0, "test host");
    return nullptr;
  }
  auto* copy = new TestAudioFrame(*this);
  copy->is_clone_ = true;
  return copy;
}

}  // namespace testhost
