/*
 * Turns audio frames of varying sample format, byte order, rate and channel layout into one output
 * format and queues the result for the caller to take. Add drives the path: Normalize yields plane
 * pointers libav can read, Reconfigure rebuilds the resampler when the input shape changes, the
 * frame's timestamp is compared with the output position, and Convert resamples into the queue.
 * Convert and WriteSilence advance produced_, the position that timing is measured against, while
 * Take and Drop leave it alone. Samples held back inside the resampler at the end of the sound
 * reach the queue only through Flush.
 */
#include "tools/seix/AudioConvert.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "tools/seix/Session.h"

namespace seix {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // audio timestamps are 100 ns

// Drift that is left alone: less than this many milliseconds between the
// delivered time and the samples produced so far.
constexpr int64_t kToleranceMs = 20;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

// AV_SAMPLE_FMT_NONE covers both the codes Normalize can rewrite (S8, U16, U32) and unknown ones,
// which it rejects with a ToolError.
AVSampleFormat ToAVSampleFormat(int32_t code) {
  switch (code) {
    case AVBased::kSampleU8: return AV_SAMPLE_FMT_U8;
    case AVBased::kSampleS16: return AV_SAMPLE_FMT_S16;
    case AVBased::kSampleS32: return AV_SAMPLE_FMT_S32;
    case AVBased::kSampleFloat: return AV_SAMPLE_FMT_FLT;
    case AVBased::kSampleDouble: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

AudioConverter::AudioConverter(int32_t out_rate, const AVChannelLayout& out_layout, AVSampleFormat out_format)
    : out_rate_(out_rate), out_format_(out_format) {
  av_channel_layout_copy(&out_layout_, &out_layout);
  // The initial size is one second of output; av_audio_fifo_write enlarges the queue when more is
  // waiting.
  fifo_ = av_audio_fifo_alloc(out_format_, out_layout_.nb_channels, out_rate_);
  if (fifo_ == nullptr) throw ToolError("cannot allocate the sound queue");
}

AudioConverter::~AudioConverter() {
  swr_free(&swr_);
  av_audio_fifo_free(fifo_);
  // One allocation holds the samples of all planes, so freeing the first plane pointer frees them
  // all; the pointer array is a separate allocation and goes second.
  if (converted_ != nullptr) av_freep(&converted_[0]);
  av_freep(&converted_);
  av_channel_layout_uninit(&out_layout_);
  av_channel_layout_uninit(&in_layout_);
}

int32_t AudioConverter::available() const { return av_audio_fifo_size(fifo_); }

void AudioConverter::Take(AVFrame& out, int32_t count) {
  if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(out.data), count) != count)
    throw ToolError("the sound queue gave fewer samples than it holds");
}

void AudioConverter::Drop(int32_t count) { av_audio_fifo_drain(fifo_, count); }

// Returns plane_pointers_, aimed either straight at the frame's memory or at rewritten_. The
// pointers therefore hold only while the frame lives and until the next call, and Add may move
// them forward to cut an overlap.
const uint8_t* const* AudioConverter::Normalize(AVBased::IRawAudioFrame& frame, AVSampleFormat* format,
                                                bool* planar) {
  const int32_t code = frame.GetSampleFormat();
  const int32_t channels = frame.GetChannels();
  const uint32_t samples = frame.GetSampleCount();
  *planar = !frame.IsInterleaved();
  const int32_t planes = *planar ? channels : 1;
  const bool native = frame.IsLittleEndian() == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  plane_pointers_.assign(static_cast<size_t>(planes), nullptr);
  for (int32_t p = 0; p < planes; ++p) {
    int32_t size = 0;
    plane_pointers_[p] = frame.GetPlane(p, &size);
    if (plane_pointers_[p] == nullptr) throw ToolError("an audio frame lacks plane " + std::to_string(p));
  }
  *format = ToAVSampleFormat(code);
  const int32_t bytes = AVBased::SampleFormatBytes(code);
  // Byte order means nothing for one-byte samples, so those pass through without a copy even when
  // the frame's order is foreign.
  if (*format != AV_SAMPLE_FMT_NONE && (native || bytes == 1)) return plane_pointers_.data();

  // Codes libav has no format for, and foreign byte order: rewrite into a
  // native signed or floating format of the same width.
  switch (code) {
    case AVBased::kSampleS8: *format = AV_SAMPLE_FMT_S16; break;
    case AVBased::kSampleU16: *format = AV_SAMPLE_FMT_S16; break;
    case AVBased::kSampleU32: *format = AV_SAMPLE_FMT_S32; break;
    // These keep the format ToAVSampleFormat gave them; they get this far only because their bytes
    // need swapping.
    case AVBased::kSampleS16: case AVBased::kSampleS32: case AVBased::kSampleFloat: case AVBased::kSampleDouble: break;
    default: throw ToolError("an audio frame has sample format code " + std::to_string(code) + ", which cannot be encoded");
  }
  // Counts single values, not sample instants: 1024 stereo samples are 2048 values in one
  // interleaved plane, or 1024 in each of two planar ones.
  const size_t per_plane = static_cast<size_t>(samples) * (*planar ? 1 : channels);
  const int32_t out_bytes = av_get_bytes_per_sample(*format);
  rewritten_.resize(per_plane * out_bytes * planes);
  for (int32_t p = 0; p < planes; ++p) {
    const uint8_t* in = plane_pointers_[p];
    uint8_t* out = rewritten_.data() + p * per_plane * out_bytes;
    for (size_t i = 0; i < per_plane; ++i) {
      switch (code) {
        case AVBased::kSampleS8: {
          // Scales to the 16-bit range: -128 becomes -32768 and 127 becomes 32512.
          const int16_t v = static_cast<int16_t>(static_cast<int8_t>(in[i]) * 256);
          std::memcpy(out + 2 * i, &v, 2);
          break;
        }
        case AVBased::kSampleU16: case AVBased::kSampleS16: {
          uint16_t v;
          std::memcpy(&v, in + 2 * i, 2);
          if (!native) v = Swap16(v);
          // Flipping the top bit moves the unsigned midpoint to zero: 0x8000 becomes 0, and 0x0000
          // becomes -32768 when read as signed. It has to follow the swap, since only in native
          // order is this the sign bit.
          if (code == AVBased::kSampleU16) v ^= 0x8000;
          std::memcpy(out + 2 * i, &v, 2);
          break;
        }
        // Floats travel as raw 32-bit patterns, so the swap never handles a half-converted value
        // as a number.
        case AVBased::kSampleU32: case AVBased::kSampleS32: case AVBased::kSampleFloat: {
          uint32_t v;
          std::memcpy(&v, in + 4 * i, 4);
          if (!native) v = Swap32(v);
          if (code == AVBased::kSampleU32) v ^= 0x80000000u;
          std::memcpy(out + 4 * i, &v, 4);
          break;
        }
        // Only kSampleDouble gets here; the switch above has thrown for any code without a case.
        default: {
          uint64_t v;
          std::memcpy(&v, in + 8 * i, 8);
          if (!native) v = Swap64(v);
          std::memcpy(out + 8 * i, &v, 8);
          break;
        }
      }
    }
    plane_pointers_[p] = out;
  }
  return plane_pointers_.data();
}

void AudioConverter::Reconfigure(AVSampleFormat format, bool planar, int32_t rate, const AVChannelLayout& layout) {
  const AVSampleFormat full = planar ? av_get_planar_sample_fmt(format) : format;
  if (swr_ != nullptr && full == in_format_ && rate == in_rate_ && av_channel_layout_compare(&layout, &in_layout_) == 0)
    return;
  // The old resampler still holds the tail of the previous input; it must be queued before the
  // context is freed, or that sound would be lost.
  if (swr_ != nullptr) Flush();
  swr_free(&swr_);
  if (swr_alloc_set_opts2(&swr_, &out_layout_, out_format_, out_rate_, const_cast<AVChannelLayout*>(&layout), full, rate, 0, nullptr) < 0 ||
      swr_init(swr_) < 0) {
    // Leaves swr_ null on failure, so the next call cannot take the early return on the strength
    // of the old in_ fields.
    swr_free(&swr_);
    throw ToolError("libswresample cannot convert sound of " + std::to_string(rate) + " Hz, " +
                    std::to_string(layout.nb_channels) + " channels");
  }
  in_format_ = full;
  in_rate_ = rate;
  av_channel_layout_uninit(&in_layout_);
  av_channel_layout_copy(&in_layout_, &layout);
}

void AudioConverter::Convert(const uint8_t* const* planes, int32_t samples) {
  // The upper bound for this call's output, including what the resampler has buffered. The floor
  // of 4096 avoids reallocating for small frames.
  const int32_t room = std::max(4096, swr_get_out_samples(swr_, samples));
  if (room > converted_capacity_) {
    if (converted_ != nullptr) av_freep(&converted_[0]);
    av_freep(&converted_);
    int linesize = 0;
    if (av_samples_alloc_array_and_samples(&converted_, &linesize, out_layout_.nb_channels, room, out_format_, 0) < 0)
      throw ToolError("cannot allocate the sound conversion buffer");
    converted_capacity_ = room;
  }
  const int32_t got = swr_convert(swr_, converted_, converted_capacity_, const_cast<const uint8_t**>(planes), samples);
  if (got < 0) throw ToolError("libswresample failed to convert sound");
  if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_), got) != got)
    throw ToolError("cannot queue converted sound");
  produced_ += got;
}

// Works in chunks of at most 4096, so 10000 samples go out as 4096, 4096 and 1808. It borrows
// converted_, which Convert also overwrites on each call; nothing in it has to survive between
// calls.
void AudioConverter::WriteSilence(int64_t samples) {
  while (samples > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(samples, 4096));
    if (chunk > converted_capacity_) {
      if (converted_ != nullptr) av_freep(&converted_[0]);
      av_freep(&converted_);
      int linesize = 0;
      if (av_samples_alloc_array_and_samples(&converted_, &linesize, out_layout_.nb_channels, chunk, out_format_, 0) < 0)
        throw ToolError("cannot allocate the sound conversion buffer");
      converted_capacity_ = chunk;
    }
    av_samples_set_silence(converted_, 0, chunk, out_layout_.nb_channels, out_format_);
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_), chunk) != chunk)
      throw ToolError("cannot queue silence");
    produced_ += chunk;
    samples -= chunk;
  }
}

void AudioConverter::Add(AVBased::IRawAudioFrame& frame) {
  const int32_t rate = frame.GetSampleRate();
  const int32_t channels = frame.GetChannels();
  int32_t samples = static_cast<int32_t>(frame.GetSampleCount());
  if (rate <= 0 || channels <= 0) throw ToolError("an audio frame has no sample rate or no channels");
  if (samples == 0) return;

  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  bool planar = false;
  const uint8_t* const* planes = Normalize(frame, &format, &planar);

  AVChannelLayout layout{};
  const uint64_t mask = frame.GetChannelLayout();
  // A missing or invalid mask, or one whose channel count disagrees with the frame, gives way to
  // the default layout for `channels`, because the count decides how the sample data is read.
  if (mask == 0 || av_channel_layout_from_mask(&layout, mask) < 0 || layout.nb_channels != channels) {
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
  }
  Reconfigure(format, planar, rate, layout);
  av_channel_layout_uninit(&layout);

  // Where the frame belongs, in output samples, against where the output is.
  const int64_t at = av_rescale(frame.GetTimestamp(), out_rate_, kTicksPerSecond) - origin_;
  // Sound still inside the resampler counts as already placed. This is read after Reconfigure,
  // whose Flush may have raised produced_.
  const int64_t here = produced_ + swr_get_delay(swr_, out_rate_);
  // At 48000 Hz this is 960 samples.
  const int64_t tolerance = out_rate_ * kToleranceMs / 1000;
  if (at - here > tolerance) {
    WriteSilence(at - here);
  } else if (here - at > tolerance) {
    // The overlap is in output samples, but the cut is made in the input: 4800 samples at 48000 Hz
    // are 4410 at 44100 Hz. A frame that lies wholly inside the overlap is dropped.
    const int64_t skip = av_rescale(here - at, rate, out_rate_);
    if (skip >= samples) return;
    const int32_t bytes = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    // An interleaved plane advances by whole sample groups: skipping 441 samples of 16-bit stereo
    // moves it 1764 bytes.
    for (size_t p = 0; p < plane_pointers_.size(); ++p) plane_pointers_[p] += skip * bytes;
    planes = plane_pointers_.data();
    samples -= static_cast<int32_t>(skip);
  }
  Convert(planes, samples);
}

void AudioConverter::Flush() {
  if (swr_ == nullptr) return;
  while (swr_get_delay(swr_, out_rate_) > 0) {
    const int64_t before = produced_;
    Convert(nullptr, 0);
    // The reported delay may stay above zero although nothing more comes out; without this check
    // the loop would not end.
    if (produced_ == before) break;
  }
}

// Sound still in the resampler is not part of produced_, so Flush has to come first for the
// padding to follow it. A total already reached adds nothing.
void AudioConverter::PadTo(int64_t total) {
  if (total > produced_) WriteSilence(total - produced_);
}

}  // namespace seix
