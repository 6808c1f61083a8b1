/*
 * Passes one frame pointer from stage to stage, replacing it whenever a component hands back a
 * frame of its own, so each stage works on the previous one's result. MakeDeinterlacer has to run
 * before Process meets an item with deinterlace set, whereas a missing converter is made on
 * demand. Converter, last pixel format and deinterlacer carry over between pictures; effects,
 * compositor and cropper come with the item.
 */
#include "playback/VideoChain.h"

#include "plugin/BaseException.h"

namespace AVBased {

namespace {

constexpr int32_t kCompositePlacement = 3;

// Width or height left visible after cropping, in 16 bits, never negative.
uint16_t VisibleExtent(int32_t size, uint16_t crop_a, uint16_t crop_b) {
  // Size 1920 with crops 100 and 60 gives 1760; size 100 with crops 80 and 40 gives -20, returned
  // as 0.
  const int16_t extent = static_cast<int16_t>(size - crop_a - crop_b);
  return extent < 0 ? 0 : static_cast<uint16_t>(extent);
}

}  // namespace

void VideoChain::MakeConverter(const CSimpleEditTimeLine& timeline) {
  // With -1 the choice is left to Process, which goes by the formats that arrive.
  if (timeline.pix_fmt == -1) return;
  converter_.reset(CreateImageConverterEx(timeline.pix_fmt, timeline.width, timeline.height, 0));
  if (!converter_) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create image converter");
}

void VideoChain::MakeDeinterlacer() {
  deinterlacer_.reset(CreateImageDeinterlace());
  if (!deinterlacer_) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create deinterlacer");
}

IRawVideoFrame* VideoChain::Process(IRawVideoFrame* frame, TimelineItem& item, int32_t effect_time) {
  if (converter_) {
    frame = converter_->Convert(frame);
    if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't convert video frame");
  } else {
    const int32_t pixel_format = frame->GetPixelFormat();
    // Once made here, the converter takes every later frame until it is released, direct formats
    // included.
    if (pixel_format != last_pixel_format_ && !IsDirectPixelFormat(pixel_format)) {
      converter_.reset(CreateImageConverter(0));
      if (!converter_) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't create image converter");
      frame = converter_->Convert(frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't convert video frame");
    }
    last_pixel_format_ = pixel_format;
  }

  if (item.deinterlace != 0) {
    if (frame->IsWritable()) {
      deinterlacer_->DeinterlaceInPlace(frame);
    } else {
      frame = deinterlacer_->Deinterlace(frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't deinterlace video frame");
    }
  }

  const ClipRect effect_rect{};
  for (EffectInstance& effect : item.effect_instances) {
    if (effect_time < effect.start) continue;
    // Unsigned, so that a duration of -1 never ends.
    const uint32_t elapsed = static_cast<uint32_t>(effect_time) - static_cast<uint32_t>(effect.start);
    // The end is inclusive: with start 1000 and duration 500, time 1500 still applies the effect
    // and 1501 does not.
    if (elapsed > static_cast<uint32_t>(effect.duration)) continue;
    const int32_t ms = static_cast<int32_t>(elapsed);
    // Asked again for each effect, since the one before may have replaced the frame.
    if (frame->IsWritable()) {
      effect.component->ApplyInPlace(&effect_rect, ms, frame);
    } else {
      frame = effect.component->Apply(&effect_rect, ms, frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't apply video effect");
    }
  }

  // Runs before the crop, so the rectangle is in uncropped pixels.
  if (item.composite) {
    ClipRect rect{};
    rect.x = static_cast<int16_t>(item.crop_left);
    rect.y = static_cast<int16_t>(item.crop_top);
    rect.placement = kCompositePlacement;
    // Without a cropper, width and height stay 0, meaning the whole frame.
    if (item.crop_pan) {
      int32_t width = 0;
      int32_t height = 0;
      frame->GetSize(&width, &height);
      rect.width = VisibleExtent(width, item.crop_right, item.crop_left);
      rect.height = VisibleExtent(height, item.crop_bottom, item.crop_top);
    }
    if (frame->IsWritable()) {
      item.composite->ApplyInPlace(&rect, effect_time, frame);
    } else {
      frame = item.composite->Apply(&rect, effect_time, frame);
      if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't composite video frame");
    }
  }

  if (item.crop_pan) {
    frame = item.crop_pan->ApplyCrop(frame);
    if (frame == nullptr) SEIX_RAISE_HOST_FAILURE(kUnitImporter, kErrUnknown, "Can't crop video frame");
  }
  return frame;
}

}  // namespace AVBased
