/*
 * Implements the video and audio frames that the converters fill and hand out, plus ViewOf, which
 * reads any framework frame into plain plane pointers. A VideoFrame either holds reference-counted
 * buffers, obtained through EnsureBuffers, or borrows another picture's planes; buf[0] tells the
 * two apart. Makers keep their frames and refill them, so Release acts only on clones, which
 * belong to whoever asked for them.
 */
#include "platform/avbase/Frames.h"

#include <cstring>
#include <new>

#include "platform/avbase/FormatCodes.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vorel {

AVFramePtr MakeAVFrame() {
  AVFramePtr f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

VideoFrame::VideoFrame() : frame_(MakeAVFrame()) {}
VideoFrame::~VideoFrame() = default;

void VideoFrame::GetSize(int32_t* width, int32_t* height) {
  if (width) *width = frame_->width;
  if (height) *height = frame_->height;
}

void VideoFrame::Release() {
  // A frame that sits inside its maker as a member must not be deleted here, so for it Release
  // does nothing.
  if (!self_releasing_) return;
  std::unique_ptr<VideoFrame> self(this);
}

uint8_t* VideoFrame::GetData(int32_t plane) {
  if (plane < 0 || plane >= 4) return nullptr;
  return frame_->data[plane];
}

void VideoFrame::SetRepeat(int32_t count, int32_t ms) {
  repeat_count_ = count;
  repeat_ms_ = ms;
}

void VideoFrame::GetRepeat(int32_t* count, int32_t* ms) {
  // Without a repeat the picture is shown once for its duration, read at the time of the call: a
  // duration of 40 gives 1 and 40.
  if (repeat_count_ == 0) {
    if (count) *count = 1;
    if (ms) *ms = duration_;
    return;
  }
  if (count) *count = repeat_count_;
  if (ms) *ms = repeat_ms_;
}

AVBased::IRawVideoFrame* VideoFrame::Clone() {
  if (!frame_->data[0] || frame_->format < 0) return nullptr;
  try {
    auto copy = std::make_unique<VideoFrame>();
    // Shares reference-counted buffers; a view's planes are copied.
    if (av_frame_ref(copy->frame_.get(), frame_.get()) < 0) return nullptr;
    copy->code_ = code_;
    copy->time_ = time_;
    copy->duration_ = duration_;
    copy->repeat_count_ = repeat_count_;
    copy->repeat_ms_ = repeat_ms_;
    copy->self_releasing_ = true;
    return copy.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool VideoFrame::IsWritable() {
  // A view has no buffer of its own and so reports false, even where its planes point at writable
  // memory.
  return frame_->buf[0] != nullptr && av_frame_is_writable(frame_.get()) != 0;
}

int32_t VideoFrame::GetStride(int32_t plane) {
  if (plane < 0 || plane >= 4 || !frame_->data[plane]) return 0;
  return frame_->linesize[plane];
}

void VideoFrame::SetPicture(int32_t code, int32_t time, int32_t duration) {
  code_ = code;
  time_ = time;
  duration_ = duration;
  repeat_count_ = 0;
  repeat_ms_ = 0;
}

void VideoFrame::CopyTiming(AVBased::IRawVideoFrame* from) {
  time_ = from->GetTime();
  duration_ = static_cast<int32_t>(from->GetFrameDuration());
  int32_t count = 1;
  int32_t ms = duration_;
  // Makes the repeat explicit: a VideoFrame that never had one answers 1 and its duration, and
  // those values are stored here. The presets above stand if a frame writes nothing.
  from->GetRepeat(&count, &ms);
  repeat_count_ = count;
  repeat_ms_ = ms;
}

void VideoFrame::Clear() {
  // Unreferencing also resets the AVFrame's format and size, while the view branch leaves them, so
  // callers set all three afterwards. Code and timing stay in both cases.
  if (frame_->buf[0]) {
    av_frame_unref(frame_.get());
  } else {
    for (int p = 0; p < 4; ++p) {
      frame_->data[p] = nullptr;
      frame_->linesize[p] = 0;
    }
    frame_->extended_data = frame_->data;
  }
}

bool VideoFrame::EnsureBuffers(int32_t code, int32_t width, int32_t height) {
  const AVPixelFormat format = ToAVPixelFormat(code);
  AVFrame* f = frame_.get();
  // A clone holding a reference makes the frame not writable. New buffers are then allocated, and
  // the clone keeps its pixels while this frame is refilled.
  if (f->buf[0] && f->format == format && f->width == width && f->height == height &&
      av_frame_is_writable(f)) {
    code_ = code;
    return false;
  }
  Clear();
  f->format = format;
  f->width = width;
  f->height = height;
  // A code without an FFmpeg format ends in the same bad_alloc as a failed allocation, so callers
  // check the code first.
  if (format == AV_PIX_FMT_NONE || av_frame_get_buffer(f, 0) < 0) {
    av_frame_unref(f);
    throw std::bad_alloc();
  }
  code_ = code;
  return true;
}

bool ViewOf(AVBased::IRawVideoFrame* frame, PlaneView* view) {
  if (!frame) return false;
  view->code = frame->GetPixelFormat();
  const AVPixelFormat format = ToAVPixelFormat(view->code);
  if (format == AV_PIX_FMT_NONE) return false;
  frame->GetSize(&view->width, &view->height);
  if (view->width <= 0 || view->height <= 0) return false;
  const int planes = av_pix_fmt_count_planes(format);
  for (int p = 0; p < 4; ++p) {
    view->data[p] = p < planes ? frame->GetData(p) : nullptr;
    view->linesize[p] = p < planes ? frame->GetStride(p) : 0;
    // Only a zero stride is refused; a negative one, as in a bottom-up picture, passes. After a
    // false result the view may be partly filled.
    if (p < planes && (!view->data[p] || view->linesize[p] == 0)) return false;
  }
  return true;
}

uint32_t AudioFrame::GetSampleCount() {
  const int32_t bytes = AVBased::SampleFormatBytes(format_);
  if (plane_count_ == 0 || bytes == 0 || channels_ <= 0) return 0;
  const uint32_t size = static_cast<uint32_t>(sizes_[0]);
  // One plane holds all channels, several hold one each: 1920 bytes of stereo S16 are 1920 / 2 / 2
  // = 480 samples, as are two planes of 960 bytes.
  if (plane_count_ == 1) return size / static_cast<uint32_t>(bytes) / static_cast<uint32_t>(channels_);
  return size / static_cast<uint32_t>(bytes);
}

uint8_t* AudioFrame::GetPlane(int32_t plane, int32_t* size) {
  if (!size || plane < 0 || plane >= plane_count_) return nullptr;
  *size = sizes_[plane];
  return planes_[plane];
}

void AudioFrame::Release() {
  if (!self_releasing_) return;
  std::unique_ptr<AudioFrame> self(this);
}

AVBased::IRawAudioFrame* AudioFrame::Clone() {
  try {
    auto copy = std::make_unique<AudioFrame>();
    // Comes before SetPlane, which ignores planes beyond the count set here.
    copy->SetFormat(format_, rate_, channels_, layout_, little_endian_, plane_count_);
    copy->timestamp_ = timestamp_;
    size_t total = 0;
    for (int32_t p = 0; p < plane_count_; ++p) total += static_cast<size_t>(sizes_[p]);
    // Taken once for all planes, because growing the storage later could move it and leave earlier
    // plane pointers dangling. Two planes of 960 bytes start at offsets 0 and 960.
    uint8_t* dst = copy->Storage(total);
    for (int32_t p = 0; p < plane_count_; ++p) {
      if (sizes_[p] > 0) std::memcpy(dst, planes_[p], static_cast<size_t>(sizes_[p]));
      copy->SetPlane(p, dst, sizes_[p]);
      dst += sizes_[p];
    }
    copy->self_releasing_ = true;
    return copy.release();
  } catch (const std::bad_alloc&) {
    GetVorelException()->Set(AVBased::kErrNoMemory, "No enough memory", __LINE__, "avbase");
    return nullptr;
  }
}

void AudioFrame::SetFormat(int32_t format, int32_t rate, int32_t channels, uint64_t layout, bool little_endian,
                           int32_t plane_count) {
  format_ = format;
  rate_ = rate;
  channels_ = channels;
  layout_ = layout ? layout : DefaultChannelLayout(channels);
  little_endian_ = little_endian;
  plane_count_ = plane_count < 0 ? 0 : (plane_count > kMaxPlanes ? kMaxPlanes : plane_count);
  // The old pointers are dropped, so each SetFormat must be followed by SetPlane calls.
  for (int32_t p = 0; p < kMaxPlanes; ++p) {
    planes_[p] = nullptr;
    sizes_[p] = 0;
  }
}

void AudioFrame::SetPlane(int32_t plane, uint8_t* data, int32_t size) {
  if (plane < 0 || plane >= plane_count_) return;
  planes_[plane] = data;
  sizes_[plane] = size;
}

uint8_t* AudioFrame::Storage(size_t bytes) {
  if (storage_.size() < bytes) storage_.resize(bytes);
  return storage_.data();
}

// Each mask has one bit set per channel: 0x33 has four, 0x60F six. Seven channels have no default.
uint64_t DefaultChannelLayout(int32_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x607;
    case 6: return 0x60F;
    case 8: return 0x63F;
    default: return 0;
  }
}

}  // namespace vorel
