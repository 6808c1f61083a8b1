#include "platform/avbase/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "avbase";
constexpr int64_t kTicksPerSecond = 10000000;  // sound timestamps are 100 ns
// Input frames closer than this to where the previous one ended follow on
// from it (stamps rounded to a millisecond stay within it).
constexpr int64_t kContiguousTicks = 20000;
// Rates taken, Hz. Below the lower bound a frame's conversion would grow
// without measure (1024 samples at 1 Hz are 49 million at 48 kHz).
constexpr int32_t kMinInputRate = 1000;
constexpr int32_t kMaxRate = 768000;

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

void SwapBytes(uint8_t* data, size_t bytes, int width) {
  if (width <= 1) return;
  for (size_t i = 0; i + static_cast<size_t>(width) <= bytes; i += static_cast<size_t>(width))
    std::reverse(data + i, data + i + width);
}

// libswresample has no signed 8-bit or unsigned 16/32-bit samples: they are
// carried through it as the signed format of the next (or same) width.
int32_t CarrierOf(int32_t code) {
  switch (code) {
    case AVBased::kSampleS8: case AVBased::kSampleU16: return AVBased::kSampleS16;
    case AVBased::kSampleU32: return AVBased::kSampleS32;
    default: return code;
  }
}

// `count` samples of `code` at `from` (byte order `little`) as native
// little-endian samples of CarrierOf(code) at `to`.
void ToCarrier(int32_t code, bool little, const uint8_t* from, size_t count, uint8_t* to) {
  const int32_t width = AVBased::SampleFormatBytes(code);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b[8] = {};  // the widest sample, a double
    std::memcpy(b, from + i * width, static_cast<size_t>(width));
    if (!little) std::reverse(b, b + width);
    switch (code) {
      case AVBased::kSampleS8: {
        const int16_t v = static_cast<int16_t>(static_cast<int8_t>(b[0]) * 256);
        std::memcpy(to + 2 * i, &v, 2);
        break;
      }
      case AVBased::kSampleU16: b[1] ^= 0x80; std::memcpy(to + 2 * i, b, 2); break;
      case AVBased::kSampleU32: b[3] ^= 0x80; std::memcpy(to + 4 * i, b, 4); break;
      default: std::memcpy(to + i * width, b, static_cast<size_t>(width)); break;
    }
  }
}

// Turns `count` carrier samples at `data` into `code` in place (S8 narrows
// to the high byte).
void FromCarrier(int32_t code, uint8_t* data, size_t count) {
  switch (code) {
    case AVBased::kSampleS8:
      for (size_t i = 0; i < count; ++i) {
        int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        data[i] = static_cast<uint8_t>(static_cast<int8_t>(v >> 8));
      }
      break;
    case AVBased::kSampleU16: for (size_t i = 0; i < count; ++i) data[2 * i + 1] ^= 0x80; break;
    case AVBased::kSampleU32: for (size_t i = 0; i < count; ++i) data[4 * i + 3] ^= 0x80; break;
    default: break;
  }
}

template <typename T>
void ScaleInts(uint8_t* data, size_t count, float volume, double offset) {
  T* s = reinterpret_cast<T*>(data);
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  for (size_t i = 0; i < count; ++i) {
    const double v = (static_cast<double>(s[i]) - offset) * volume + offset;
    s[i] = static_cast<T>(std::clamp(std::lround(v) * 1.0, lo, hi));
  }
}

template <typename T>
void ScaleFloats(uint8_t* data, size_t count, float volume) {
  T* s = reinterpret_cast<T*>(data);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<T>(s[i] * volume);
}

void ApplyVolume(int32_t code, uint8_t* data, size_t bytes, float volume) {
  switch (code) {
    case AVBased::kSampleU8: ScaleInts<uint8_t>(data, bytes, volume, 128.0); break;
    case AVBased::kSampleS16: ScaleInts<int16_t>(data, bytes / 2, volume, 0.0); break;
    case AVBased::kSampleS32: ScaleInts<int32_t>(data, bytes / 4, volume, 0.0); break;
    case AVBased::kSampleFloat: ScaleFloats<float>(data, bytes / 4, volume); break;
    case AVBased::kSampleDouble: ScaleFloats<double>(data, bytes / 8, volume); break;
    default: break;
  }
}

class AudioResampler final : public AVBased::IAudioResampler {
 public:
  explicit AudioResampler(const ResamplerSettings& s) : settings_(s) {
    layout_ = s.layout ? s.layout : DefaultChannelLayout(s.channels);
  }
  ~AudioResampler() = default;

  AVBased::IRawAudioFrame* Resample(AVBased::IRawAudioFrame* frame) override {
    try {
      return DoResample(frame);
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return nullptr;
    }
  }
  void SetVolume(float volume) override { volume_ = std::isfinite(volume) && volume >= 0.0f ? volume : 1.0f; }
  void Release() override { std::unique_ptr<AudioResampler> self(this); }

 private:
  using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

  struct InputForm {
    int32_t code = -1, rate = 0, channels = 0;
    uint64_t layout = 0;
    bool planar = false;
    bool operator==(const InputForm& o) const {
      return code == o.code && rate == o.rate && channels == o.channels && layout == o.layout && planar == o.planar;
    }
  };

  // Null when libswresample cannot convert `in` to the output form.
  SwrPtr Build(const InputForm& in) const {
    AVChannelLayout in_layout{}, out_layout{};
    if (in.layout && av_popcount64(in.layout) == in.channels) av_channel_layout_from_mask(&in_layout, in.layout);
    else av_channel_layout_default(&in_layout, in.channels);
    if (layout_ && av_popcount64(layout_) == settings_.channels) av_channel_layout_from_mask(&out_layout, layout_);
    else av_channel_layout_default(&out_layout, settings_.channels);
    SwrContext* raw = nullptr;
    const int r = swr_alloc_set_opts2(&raw, &out_layout, ToAVSampleFormat(CarrierOf(settings_.format), !settings_.interleaved),
                                      settings_.rate, &in_layout, ToAVSampleFormat(in.code, in.planar), in.rate, 0,
                                      nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    SwrPtr s(raw);
    if (r < 0 || !s) return nullptr;
    static constexpr int kFilterSizes[] = {8, 16, 24, 32, 48, 64};
    av_opt_set_int(s.get(), "filter_size", kFilterSizes[std::clamp(settings_.quality, 0, 5)], 0);
    if (swr_init(s.get()) < 0) return nullptr;
    return s;
  }

  // Samples the filter holds back, in 100 ns ticks of input time.
  int64_t HeldTicks() const { return swr_ ? swr_get_delay(swr_.get(), kTicksPerSecond) : 0; }

  AVBased::IRawAudioFrame* DoResample(AVBased::IRawAudioFrame* frame) {
    if (!frame) return nullptr;
    InputForm form;
    const int32_t code = frame->GetSampleFormat();
    form.code = CarrierOf(code);
    form.rate = frame->GetSampleRate();
    form.channels = frame->GetChannels();
    form.layout = frame->GetChannelLayout();
    form.planar = !frame->IsInterleaved();
    const int32_t width = AVBased::SampleFormatBytes(code);
    const uint32_t samples = frame->GetSampleCount();
    const int32_t planes = form.planar ? form.channels : 1;
    if (ToAVSampleFormat(form.code, form.planar) == AV_SAMPLE_FMT_NONE || form.rate < kMinInputRate ||
        form.rate > kMaxRate || form.channels <= 0 || form.channels > AudioFrame::kMaxPlanes) {
      SetError(AVBased::kErrUnknown, "Sound conversion: the frame's sample format, rate or channel count is not offered", __LINE__, kUnit);
      return nullptr;
    }
    const int64_t timestamp = frame->GetTimestamp();
    // Held samples belong just before this frame only when it follows on
    // from the last one; after a jump (a seek) they are stale.
    if (swr_ && std::llabs(timestamp - next_timestamp_) > kContiguousTicks) swr_.reset();
    next_timestamp_ = timestamp + av_rescale(samples, kTicksPerSecond, form.rate);

    const bool same = code == settings_.format && form.rate == settings_.rate &&
                      form.channels == settings_.channels && form.planar == !settings_.interleaved &&
                      (frame->IsLittleEndian() == settings_.little_endian || width == 1);
    if (same && volume_ == 1.0f && HeldTicks() == 0) {  // already in the output form
      held_volume_ = volume_;
      return frame;
    }

    // Input planes; big-endian input and formats carried as another one are
    // rewritten in a scratch copy.
    const bool rewrite = code != form.code || (!frame->IsLittleEndian() && width > 1);
    const uint8_t* in[AudioFrame::kMaxPlanes] = {};
    for (int32_t p = 0; p < planes; ++p) {
      int32_t size = 0;
      in[p] = frame->GetPlane(p, &size);
      if (!in[p] || size < 0) {
        SetError(AVBased::kErrUnknown, "Sound conversion: the frame lacks a plane", __LINE__, kUnit);
        return nullptr;
      }
      if (rewrite) {
        if (scratch_.size() < static_cast<size_t>(planes)) scratch_.resize(static_cast<size_t>(planes));
        const size_t count = static_cast<size_t>(size) / static_cast<size_t>(width);
        scratch_[p].resize(count * static_cast<size_t>(AVBased::SampleFormatBytes(form.code)));
        ToCarrier(code, frame->IsLittleEndian() || width == 1, in[p], count, scratch_[p].data());
        in[p] = scratch_[p].data();
      }
    }

    // A change of input form needs a new filter; what the old one holds (the
    // end of the sound before this frame) is drained first, so no sample is
    // lost and the output stays contiguous.
    SwrPtr previous;
    if (!swr_ || !(form == form_)) {
      SwrPtr next = Build(form);
      if (!next) {
        SetError(AVBased::kErrUnknown, "Sound conversion between these formats is not offered", __LINE__, kUnit);
        return nullptr;
      }
      previous = std::move(swr_);
      swr_ = std::move(next);
      form_ = form;
    }
    const int64_t held = previous ? 0 : HeldTicks();
    const int tail_room = previous ? std::max(swr_get_out_samples(previous.get(), 0), 0) : 0;
    const int room = std::max(swr_get_out_samples(swr_.get(), static_cast<int>(samples)), 0);

    const int32_t carrier = CarrierOf(settings_.format);
    const int out_width = AVBased::SampleFormatBytes(carrier);
    const int out_planes = settings_.interleaved ? 1 : settings_.channels;
    const size_t sample_bytes = static_cast<size_t>(out_width) * (settings_.interleaved ? settings_.channels : 1);
    const size_t plane_bytes = static_cast<size_t>(tail_room + room) * sample_bytes;
    uint8_t* base = out_.Storage(plane_bytes * out_planes);
    uint8_t* out[AudioFrame::kMaxPlanes] = {};
    for (int p = 0; p < out_planes; ++p) out[p] = base + plane_bytes * p;

    int tail = 0;
    if (previous) {
      tail = swr_convert(previous.get(), out, tail_room, nullptr, 0);
      if (tail < 0) {
        SetError(AVBased::kErrUnknown, "Sound conversion failed", __LINE__, kUnit);
        return nullptr;
      }
    }
    uint8_t* after_tail[AudioFrame::kMaxPlanes] = {};
    for (int p = 0; p < out_planes; ++p) after_tail[p] = out[p] + static_cast<size_t>(tail) * sample_bytes;
    const int made = swr_convert(swr_.get(), after_tail, room, in, static_cast<int>(samples));
    if (made < 0) {
      SetError(AVBased::kErrUnknown, "Sound conversion failed", __LINE__, kUnit);
      return nullptr;
    }

    const size_t tail_bytes = static_cast<size_t>(tail) * sample_bytes;
    const size_t made_bytes = static_cast<size_t>(made) * sample_bytes;
    out_.SetFormat(settings_.format, settings_.rate, settings_.channels, layout_, settings_.little_endian, out_planes);
    const int32_t final_width = AVBased::SampleFormatBytes(settings_.format);
    for (int p = 0; p < out_planes; ++p) {
      // Held samples leave with the volume they were given with.
      if (held_volume_ != 1.0f) ApplyVolume(carrier, out[p], tail_bytes, held_volume_);
      if (volume_ != 1.0f) ApplyVolume(carrier, after_tail[p], made_bytes, volume_);
      const size_t count = (tail_bytes + made_bytes) / static_cast<size_t>(out_width);
      FromCarrier(settings_.format, out[p], count);
      const size_t bytes = count * static_cast<size_t>(final_width);
      if (!settings_.little_endian) SwapBytes(out[p], bytes, final_width);
      out_.SetPlane(p, out[p], static_cast<int32_t>(bytes));
    }
    held_volume_ = volume_;
    // Samples held back by the filter make the output start earlier: by what
    // the current filter held, or by the drained end of the previous one
    // (less than it held when the input was shorter than the filter).
    const int64_t lead = previous ? av_rescale(tail, kTicksPerSecond, settings_.rate) : held;
    out_.SetTimestamp(timestamp - lead);
    return &out_;
  }

  ResamplerSettings settings_;
  uint64_t layout_ = 0;
  float volume_ = 1.0f;
  float held_volume_ = 1.0f;  // the volume of the samples the filter holds
  SwrPtr swr_;
  InputForm form_;
  int64_t next_timestamp_ = 0;  // where the frame after the last one starts, 100 ns
  std::vector<std::vector<uint8_t>> scratch_;  // rewritten input planes
  AudioFrame out_;
};

}  // namespace

Owned<AVBased::IAudioResampler> MakeAudioResampler(const ResamplerSettings& settings) {
  if (ToAVSampleFormat(CarrierOf(settings.format), false) == AV_SAMPLE_FMT_NONE || settings.rate <= 0 || settings.rate > kMaxRate ||
      settings.channels <= 0 || settings.channels > AudioFrame::kMaxPlanes) {
    SetError(AVBased::kErrBadSetting, "Sound conversion: output format not offered", __LINE__, kUnit);
    return nullptr;
  }
  return MakeOwned<AVBased::IAudioResampler, AudioResampler>(settings);
}

}  // namespace vorel
