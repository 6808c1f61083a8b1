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
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "avbase";

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

void SwapBytes(uint8_t* data, size_t bytes, int width) {
  if (width <= 1) return;
  for (size_t i = 0; i + static_cast<size_t>(width) <= bytes; i += static_cast<size_t>(width))
    std::reverse(data + i, data + i + width);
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
  bool Configure(int32_t code, int32_t rate, int32_t channels, uint64_t layout, bool planar) {
    if (swr_ && code == in_code_ && rate == in_rate_ && channels == in_channels_ && layout == in_layout_ &&
        planar == in_planar_)
      return true;
    AVChannelLayout in_layout{}, out_layout{};
    if (layout && av_popcount64(layout) == channels) av_channel_layout_from_mask(&in_layout, layout);
    else av_channel_layout_default(&in_layout, channels);
    if (layout_ && av_popcount64(layout_) == settings_.channels) av_channel_layout_from_mask(&out_layout, layout_);
    else av_channel_layout_default(&out_layout, settings_.channels);
    SwrContext* s = nullptr;
    const int r = swr_alloc_set_opts2(&s, &out_layout, ToAVSampleFormat(settings_.format, !settings_.interleaved),
                                      settings_.rate, &in_layout, ToAVSampleFormat(code, planar), rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    swr_.reset(s);
    if (r < 0 || !s) return false;
    static constexpr int kFilterSizes[] = {8, 16, 24, 32, 48, 64};
    av_opt_set_int(s, "filter_size", kFilterSizes[std::clamp(settings_.quality, 0, 5)], 0);
    if (swr_init(s) < 0) {
      swr_.reset();
      return false;
    }
    in_code_ = code;
    in_rate_ = rate;
    in_channels_ = channels;
    in_layout_ = layout;
    in_planar_ = planar;
    return true;
  }

  AVBased::IRawAudioFrame* DoResample(AVBased::IRawAudioFrame* frame) {
    if (!frame) return nullptr;
    const int32_t code = frame->GetSampleFormat();
    const int32_t rate = frame->GetSampleRate();
    const int32_t channels = frame->GetChannels();
    const bool planar = !frame->IsInterleaved();
    const int32_t width = AVBased::SampleFormatBytes(code);
    const uint32_t samples = frame->GetSampleCount();
    const int32_t planes = planar ? channels : 1;
    if (ToAVSampleFormat(code, planar) == AV_SAMPLE_FMT_NONE || rate <= 0 || channels <= 0 ||
        channels > AudioFrame::kMaxPlanes) {
      SetError(AVBased::kErrUnknown, "Sound conversion: the frame's sample format is not offered", __LINE__, kUnit);
      return nullptr;
    }
    const bool same = code == settings_.format && rate == settings_.rate && channels == settings_.channels &&
                      planar == !settings_.interleaved && (frame->IsLittleEndian() == settings_.little_endian || width == 1);
    if (same && volume_ == 1.0f) return frame;  // already in the output form

    // Input planes; big-endian input is turned around in a scratch copy.
    const uint8_t* in[AudioFrame::kMaxPlanes] = {};
    for (int32_t p = 0; p < planes; ++p) {
      int32_t size = 0;
      in[p] = frame->GetPlane(p, &size);
      if (!in[p]) {
        SetError(AVBased::kErrUnknown, "Sound conversion: the frame lacks a plane", __LINE__, kUnit);
        return nullptr;
      }
      if (!frame->IsLittleEndian() && width > 1) {
        if (swapped_.size() < static_cast<size_t>(planes)) swapped_.resize(static_cast<size_t>(planes));
        swapped_[p].assign(in[p], in[p] + size);
        SwapBytes(swapped_[p].data(), swapped_[p].size(), width);
        in[p] = swapped_[p].data();
      }
    }
    if (!Configure(code, rate, channels, frame->GetChannelLayout(), planar)) {
      SetError(AVBased::kErrUnknown, "Sound conversion between these formats is not offered", __LINE__, kUnit);
      return nullptr;
    }
    const int64_t delay = swr_get_delay(swr_.get(), 10000000);
    const int capacity = swr_get_out_samples(swr_.get(), static_cast<int>(samples));
    const int out_width = AVBased::SampleFormatBytes(settings_.format);
    const int out_planes = settings_.interleaved ? 1 : settings_.channels;
    const size_t plane_bytes = static_cast<size_t>(std::max(capacity, 0)) * out_width *
                               (settings_.interleaved ? settings_.channels : 1);
    uint8_t* base = out_.Storage(plane_bytes * out_planes);
    uint8_t* out[AudioFrame::kMaxPlanes] = {};
    for (int p = 0; p < out_planes; ++p) out[p] = base + plane_bytes * p;
    const int made = swr_convert(swr_.get(), out, capacity, in, static_cast<int>(samples));
    if (made < 0) {
      SetError(AVBased::kErrUnknown, "Sound conversion failed", __LINE__, kUnit);
      return nullptr;
    }
    const size_t made_bytes = static_cast<size_t>(made) * out_width * (settings_.interleaved ? settings_.channels : 1);
    out_.SetFormat(settings_.format, settings_.rate, settings_.channels, layout_, settings_.little_endian, out_planes);
    for (int p = 0; p < out_planes; ++p) {
      if (volume_ != 1.0f) ApplyVolume(settings_.format, out[p], made_bytes, volume_);
      if (!settings_.little_endian) SwapBytes(out[p], made_bytes, out_width);
      out_.SetPlane(p, out[p], static_cast<int32_t>(made_bytes));
    }
    // Samples held back by the filter make the output start earlier.
    out_.SetTimestamp(frame->GetTimestamp() - delay);
    return &out_;
  }

  ResamplerSettings settings_;
  uint64_t layout_ = 0;
  float volume_ = 1.0f;
  std::unique_ptr<SwrContext, SwrFree> swr_;
  int32_t in_code_ = -1, in_rate_ = 0, in_channels_ = 0;
  uint64_t in_layout_ = 0;
  bool in_planar_ = false;
  std::vector<std::vector<uint8_t>> swapped_;
  AudioFrame out_;
};

}  // namespace

Owned<AVBased::IAudioResampler> MakeAudioResampler(const ResamplerSettings& settings) {
  if (ToAVSampleFormat(settings.format, false) == AV_SAMPLE_FMT_NONE || settings.rate <= 0 || settings.rate > 768000 ||
      settings.channels <= 0 || settings.channels > AudioFrame::kMaxPlanes) {
    SetError(AVBased::kErrBadSetting, "Sound conversion: output format not offered", __LINE__, kUnit);
    return nullptr;
  }
  return MakeOwned<AVBased::IAudioResampler, AudioResampler>(settings);
}

}  // namespace vorel
