#include "tests/testhost/avbase_recording/RecordingAvbase.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "plugin/AVBased.h"

namespace avbase_recording {

namespace {

// Process-wide state behind all the recording objects. The hooks may be null, and live rises in
// each object's constructor and falls in its Release.
struct Recorder {
  std::vector<std::string> calls;
  std::set<std::string> failing;
  int live = 0;
  FaultHook fault_hook = nullptr;
  void (*enter)() = nullptr;
  void (*leave)() = nullptr;
};

// The function-local static is built on first use, so a call made during another file's static
// initialisation still finds it ready.
Recorder& State() {
  static Recorder recorder;
  return recorder;
}

void Record(const std::string& text) { State().calls.push_back(text); }

// A name in the failing set decides at once and the fault hook is not asked, so a hook that counts
// its calls does not see that one. Names are bare, such as "Convert", without the arguments found
// in the log.
bool Failing(const char* name) {
  return State().failing.count(name) != 0 || (State().fault_hook != nullptr && State().fault_hook(name));
}

// Brackets one call into this library.
class Scope {
 public:
  Scope() {
    if (State().enter != nullptr) State().enter();
  }
  // The leave hook is looked up again here, so changing the hooks while a call is in progress
  // would pair an old enter with a new leave.
  ~Scope() {
    if (State().leave != nullptr) State().leave();
  }
  // A copy would run the leave hook twice for one enter.
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// %g drops trailing zeros, so a volume of 1.0 is logged as "1" and 0.5 as "0.5".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

using namespace AVBased;

// A picture that a recording object hands out; its pixels are plain memory.
class Picture final : public IRawVideoFrame {
 public:
  // Takes only the time and duration from the source. Pixels are zeroed rather than copied, and
  // any repeat setting on the source is dropped.
  void TakeFrom(IRawVideoFrame* source, int32_t pixel_format, int32_t width, int32_t height) {
    pixel_format_ = pixel_format;
    width_ = width;
    height_ = height;
    time_ = source->GetTime();
    duration_ = source->GetFrameDuration();
    repeat_count_ = 1;
    repeat_ms_ = -1;
    // One byte per pixel, with each side at least 1, so GetData(0) has memory even when a crop
    // leaves no width or height. The reported size keeps the unclamped values.
    data_.assign(static_cast<size_t>(std::max(width, 1)) * static_cast<size_t>(std::max(height, 1)), 0);
  }
  int32_t GetPixelFormat() override { return pixel_format_; }
  void GetSize(int32_t* width, int32_t* height) override {
    *width = width_;
    *height = height_;
  }
  int32_t GetTime() override { return time_; }
  void SetTime(int32_t ms) override { time_ = ms; }
  // The picture is a member of its producer, so there is nothing to free here; it lives until that
  // producer is released.
  void Release() override {}
  uint32_t GetFrameDuration() override { return duration_; }
  void SetFrameDuration(int32_t ms) override { duration_ = static_cast<uint32_t>(ms); }
  uint8_t* GetData(int32_t plane) override { return plane == 0 ? data_.data() : nullptr; }
  void SetRepeat(int32_t count, int32_t ms) override {
    repeat_count_ = count;
    repeat_ms_ = ms;
  }
  IRawVideoFrame* Clone() override { return nullptr; }
  bool IsWritable() override { return false; }
  int32_t GetStride(int32_t plane) override { return plane == 0 ? width_ : 0; }
  // A negative repeat time means none was set, and the frame duration is reported in its place.
  void GetRepeat(int32_t* count, int32_t* ms) override {
    *count = repeat_count_;
    *ms = repeat_ms_ < 0 ? static_cast<int32_t>(duration_) : repeat_ms_;
  }

 private:
  int32_t pixel_format_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t time_ = 0;
  uint32_t duration_ = 0;
  int32_t repeat_count_ = 1;
  int32_t repeat_ms_ = -1;
  std::vector<uint8_t> data_;
};

// Interleaved sound that the resampler hands out.
class Sound final : public IRawAudioFrame {
 public:
  Sound(int32_t format, int32_t rate, int32_t channels, bool little_endian)
      : format_(format), rate_(rate), channels_(channels), little_endian_(little_endian) {}
  std::vector<uint8_t>& data() { return data_; }
  int32_t GetSampleFormat() override { return format_; }
  int32_t GetSampleRate() override { return rate_; }
  int32_t GetChannels() override { return channels_; }
  uint64_t GetChannelLayout() override { return 0; }
  bool IsInterleaved() override { return true; }
  bool IsLittleEndian() override { return little_endian_; }
  // Divides the buffer size by sample bytes and channels: 7056 bytes of signed 16-bit stereo are
  // 1764 samples per channel. The guard avoids dividing by zero.
  uint32_t GetSampleCount() override {
    const int32_t bytes = SampleFormatBytes(format_);
    return bytes == 0 || channels_ <= 0 ? 0
                                        : static_cast<uint32_t>(data_.size()) / static_cast<uint32_t>(bytes) /
                                              static_cast<uint32_t>(channels_);
  }
  uint8_t* GetPlane(int32_t plane, int32_t* size) override {
    if (plane != 0 || size == nullptr) return nullptr;
    *size = static_cast<int32_t>(data_.size());
    return data_.data();
  }
  int64_t GetTimestamp() override { return timestamp_; }
  void SetTimestamp(int64_t timestamp) override { timestamp_ = timestamp; }
  void Release() override {}
  IRawAudioFrame* Clone() override { return nullptr; }

 private:
  int32_t format_;
  int32_t rate_;
  int32_t channels_;
  bool little_endian_;
  int64_t timestamp_ = 0;
  std::vector<uint8_t> data_;
};

// Answers with a blank picture in the target format, keeping the input's size and timing. The same
// output_ is reused, so a caller must finish with one result before converting the next frame.
class Converter final : public IImageConverter {
 public:
  explicit Converter(int32_t pixel_format) : pixel_format_(pixel_format) { ++State().live; }
  IRawVideoFrame* Convert(IRawVideoFrame* frame) override {
    Scope scope;
    Record("Convert " + std::to_string(frame->GetPixelFormat()));
    if (Failing("Convert")) return nullptr;
    int32_t width = 0, height = 0;
    frame->GetSize(&width, &height);
    output_.TakeFrom(frame, pixel_format_, width, height);
    return &output_;
  }
  void Release() override {
    Scope scope;
    Record("Release converter");
    --State().live;
    // The Scope's destructor still runs after this, which works because it touches only State()
    // and no member of the deleted object.
    delete this;
  }

 private:
  // Being private, the destructor forces creation with new and destruction through Release, which
  // keeps the live count right. The other recording objects do the same.
  ~Converter() = default;
  int32_t pixel_format_;
  Picture output_;
};

// Changes rate, channel count and volume with simple arithmetic, so a test can predict each output
// sample.
class Resampler final : public IAudioResampler {
 public:
  Resampler(int32_t format, int32_t rate, int32_t channels, bool little_endian)
      : output_(format, rate, channels, little_endian), format_(format), rate_(rate), channels_(channels) {
    ++State().live;
  }
  IRawAudioFrame* Resample(IRawAudioFrame* frame) override {
    Scope scope;
    Record("Resample " + std::to_string(frame->GetSampleRate()));
    if (Failing("Resample")) return nullptr;
    // Nearest-sample rate change; signed 16-bit input to signed 16-bit
    // output keeps its values times the volume, anything else is silence.
    const uint32_t in_count = frame->GetSampleCount();
    // An input rate of zero or less is treated as the output rate, which avoids a division by zero
    // and keeps the sample count.
    const int32_t in_rate = frame->GetSampleRate() > 0 ? frame->GetSampleRate() : rate_;
    // Rounds down: 1920 samples from 48000 to 44100 Hz become 1764. The 64-bit product cannot
    // overflow the way a 32-bit one could with long frames.
    const uint64_t out_count = uint64_t{in_count} * static_cast<uint64_t>(rate_) / static_cast<uint64_t>(in_rate);
    const int32_t bytes = SampleFormatBytes(format_);
    // Zero-filling first means that input the copy loop below skips comes out as silence of the
    // right length.
    output_.data().assign(out_count * static_cast<uint64_t>(bytes) * static_cast<uint64_t>(channels_), 0);
    int32_t in_size = 0;
    const uint8_t* in = frame->GetPlane(0, &in_size);
    const int32_t in_channels = frame->GetChannels();
    if (in != nullptr && format_ == kSampleS16 && frame->GetSampleFormat() == kSampleS16 && frame->IsInterleaved() &&
        in_channels > 0) {
      auto* out = reinterpret_cast<int16_t*>(output_.data().data());
      const auto* samples = reinterpret_cast<const int16_t*>(in);
      for (uint64_t j = 0; j < out_count; ++j) {
        // Maps an output index back to an input one: at 48000 to 44100 Hz, j = 1763 reads sample
        // 1918. Rounding down on both sides keeps the index below in_count.
        const uint64_t source = j * static_cast<uint64_t>(in_rate) / static_cast<uint64_t>(rate_);
        for (int32_t c = 0; c < channels_; ++c) {
          // Output channels beyond the input's repeat its last channel, so mono fills both sides
          // of stereo. Going from stereo to mono keeps the first channel and mixes nothing.
          const double value = samples[source * static_cast<uint64_t>(in_channels) +
                                       static_cast<uint64_t>(std::min(c, in_channels - 1))] *
                               static_cast<double>(volume_);
          // Clamping comes before the cast because converting an out-of-range double to int16_t is
          // undefined: 30000 at volume 1.5 gives 45000 and is stored as 32767.
          out[j * static_cast<uint64_t>(channels_) + static_cast<uint64_t>(c)] =
              static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, value)));
        }
      }
    }
    output_.SetTimestamp(frame->GetTimestamp());
    return &output_;
  }
  void SetVolume(float volume) override {
    Scope scope;
    Record("SetVolume " + Number(volume));
    // Affects later Resample calls only; sound already handed out is not rescaled.
    volume_ = volume;
  }
  void Release() override {
    Scope scope;
    Record("Release resampler");
    --State().live;
    delete this;
  }

 private:
  ~Resampler() = default;
  Sound output_;
  int32_t format_;
  int32_t rate_;
  int32_t channels_;
  float volume_ = 1.0f;
};

// Offers both ways of deinterlacing: a separate blank picture with the input's format, size and
// timing, or a yes-or-no answer in place.
class Deinterlacer final : public IImageDeinterlace {
 public:
  Deinterlacer() { ++State().live; }
  IRawVideoFrame* Deinterlace(IRawVideoFrame* frame) override {
    Scope scope;
    Record("Deinterlace");
    if (Failing("Deinterlace")) return nullptr;
    int32_t width = 0, height = 0;
    frame->GetSize(&width, &height);
    output_.TakeFrom(frame, frame->GetPixelFormat(), width, height);
    return &output_;
  }
  // The frame is neither read nor changed; only the log entry and the result show that the call
  // happened.
  bool DeinterlaceInPlace(IRawVideoFrame*) override {
    Scope scope;
    Record("DeinterlaceInPlace");
    return !Failing("DeinterlaceInPlace");
  }
  void Release() override {
    Scope scope;
    Record("Release deinterlacer");
    --State().live;
    delete this;
  }

 private:
  ~Deinterlacer() = default;
  Picture output_;
};

// Keeps four crop margins, zero at first, that stay in force for every later ApplyCrop until set
// again.
class CropPan final : public IRawVideoFrameCropPan {
 public:
  CropPan() { ++State().live; }
  void SetCropLeft(int32_t pixels) override { Set("SetCropLeft", pixels, &left_); }
  void SetCropTop(int32_t pixels) override { Set("SetCropTop", pixels, &top_); }
  void SetCropRight(int32_t pixels) override { Set("SetCropRight", pixels, &right_); }
  void SetCropBottom(int32_t pixels) override { Set("SetCropBottom", pixels, &bottom_); }
  IRawVideoFrame* ApplyCrop(IRawVideoFrame* frame) override {
    Scope scope;
    Record("ApplyCrop");
    if (Failing("ApplyCrop")) return nullptr;
    int32_t width = 0, height = 0;
    frame->GetSize(&width, &height);
    // A 16 pixel wide frame with 2 cropped on the left and 4 on the right comes out 10 wide.
    // Margins are not checked against the frame size.
    output_.TakeFrom(frame, frame->GetPixelFormat(), width - left_ - right_, height - top_ - bottom_);
    return &output_;
  }
  void Release() override {
    Scope scope;
    Record("Release crop/pan");
    --State().live;
    delete this;
  }

 private:
  ~CropPan() = default;
  // Shared by the four setters so that each logs its own name and value, for example "SetCropLeft
  // 2". Setters do not ask Failing, so they cannot be made to fail.
  void Set(const char* what, int32_t pixels, int32_t* field) {
    Scope scope;
    Record(std::string(what) + " " + std::to_string(pixels));
    *field = pixels;
  }
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
  Picture output_;
};

}  // namespace

// Returns the log itself, not a copy: later calls append to it, and a caller can edit or clear it.
std::vector<std::string>& Calls() { return State().calls; }

// Matches by prefix, so "CreateImageConverter" also counts CreateImageConverterEx calls, and
// "Deinterlace" also counts DeinterlaceInPlace. Adding the following space, as in
// "CreateImageConverter ", separates them; an empty prefix counts everything.
size_t Count(const std::string& prefix) {
  return static_cast<size_t>(std::count_if(State().calls.begin(), State().calls.end(), [&](const std::string& call) {
    return call.compare(0, prefix.size(), prefix) == 0;
  }));
}

// Clears the log and the failure names only. The hooks stay installed, and the live count must
// survive because objects made earlier may still be released later.
void Reset() {
  State().calls.clear();
  State().failing.clear();
}

// Setting a name twice or clearing one that is not set does no harm. The failure lasts until it is
// cleared here or by Reset.
void SetFailing(const std::string& name, bool fail) {
  if (fail) {
    State().failing.insert(name);
  } else {
    State().failing.erase(name);
  }
}

// Returns to zero once every created object has been released, so a leftover count points to a
// leak.
int LiveObjects() { return State().live; }

// Passing null removes the hook.
void SetFaultHook(FaultHook hook) { State().fault_hook = hook; }

// Either hook may be null, in which case that side of the bracket is skipped.
void SetHostScopeHooks(void (*enter)(), void (*leave)()) {
  State().enter = enter;
  State().leave = leave;
}

}  // namespace avbase_recording

using avbase_recording::Failing;
using avbase_recording::Record;
using avbase_recording::Scope;

AVBASED_API AVBased::IImageConverter* CreateImageConverterEx(int32_t pix_fmt, int32_t width, int32_t height,
                                                             int32_t flags) {
  Scope scope;
  Record("CreateImageConverterEx " + std::to_string(pix_fmt) + " " + std::to_string(width) + " " +
         std::to_string(height) + " " + std::to_string(flags));
  // Null is returned before anything is built, so a failed creation leaves the live count
  // unchanged.
  if (Failing("CreateImageConverterEx")) return nullptr;
  // Only the pixel format reaches the converter. The width, height and flags are just logged, and
  // Convert keeps each frame's own size.
  return new avbase_recording::Converter(pix_fmt);
}

AVBASED_API AVBased::IImageConverter* CreateImageConverter(int32_t flags) {
  Scope scope;
  Record("CreateImageConverter " + std::to_string(flags));
  if (Failing("CreateImageConverter")) return nullptr;
  // With no format argument to go by, the output is always YUV420P.
  return new avbase_recording::Converter(AVBased::kPixYUV420P);
}

AVBASED_API AVBased::IAudioResampler* CreateAudioResampler(int32_t sampleformat, int32_t samplerate,
                                                           int32_t channels, int32_t layout, int32_t flags,
                                                           int32_t interleaved, int32_t littlendian,
                                                           int32_t quality) {
  Scope scope;
  Record("CreateAudioResampler " + std::to_string(sampleformat) + " " + std::to_string(samplerate) + " " +
         std::to_string(channels) + " " + std::to_string(layout) + " " + std::to_string(flags) + " " +
         std::to_string(interleaved) + " " + std::to_string(littlendian) + " " + std::to_string(quality));
  if (Failing("CreateAudioResampler")) return nullptr;
  // The layout, flags, interleaved and quality arguments appear only in the log, and the output is
  // interleaved whatever was asked. Any nonzero littlendian value counts as true.
  return new avbase_recording::Resampler(sampleformat, samplerate, channels, littlendian != 0);
}

AVBASED_API AVBased::IImageDeinterlace* CreateImageDeinterlace() {
  Scope scope;
  Record("CreateImageDeinterlace");
  // Failing here differs from failing "Deinterlace": this one refuses the object, the other lets
  // it exist and fails its work.
  if (Failing("CreateImageDeinterlace")) return nullptr;
  return new avbase_recording::Deinterlacer();
}

AVBASED_API AVBased::IRawVideoFrameCropPan* CreateRawVideoFrameCropPan() {
  Scope scope;
  Record("CreateRawVideoFrameCropPan");
  if (Failing("CreateRawVideoFrameCropPan")) return nullptr;
  // Starts with no margins, so ApplyCrop before any setter yields a picture of the full input
  // size.
  return new avbase_recording::CropPan();
}
