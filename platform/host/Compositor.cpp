/*
 * Draws watermark clips (pictures, movies and texts, with effects of their own) onto video frames.
 * A frame goes from Apply or ApplyInPlace to Compose, which asks the clips in drawing order for
 * their picture at the given time and blends what they return; a frame in a format Blend cannot
 * write goes through BGRA and back. A clip reads its movie forward or draws its text, and keeps
 * the placed result for the frames that follow. Finished stills are shared between the clips of
 * one compositor. Going back in time costs a clip a seek.
 */
#include "platform/host/Compositor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/avbase/HostError.h"
#include "platform/host/ClipScaling.h"
#include "platform/host/FilterEffect.h"
#include "platform/host/MediaSource.h"
#include "platform/host/TextRender.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "vorelhost";
constexpr int32_t kCompositorKind = 3;
constexpr int32_t kClipKind = 4;
constexpr uint16_t kNaturalSize = 65535;

struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Scales any framework picture into an RGBA frame of the given size.
bool ToRgba(SwsContext** sws, const PlaneView& in, VideoFrame* out, int32_t w, int32_t h) {
  out->EnsureBuffers(AVBased::kPixRGBA, w, h);
  *sws = sws_getCachedContext(*sws, in.width, in.height, ToAVPixelFormat(in.code), w, h, AV_PIX_FMT_RGBA, SWS_BICUBIC,
                              nullptr, nullptr, nullptr);
  if (!*sws) return false;
  sws_scale(*sws, in.data, in.linesize, 0, in.height, out->av()->data, out->av()->linesize);
  // Advance keeps such a picture at its own size and MoviePicture scales it a second time, which
  // may read into the row padding.
  ExtendRightEdge(out->av());
  return true;
}

// Start and duration count from the clip's own start, not the item's; a negative duration means no
// end.
struct ClipEffect {
  int32_t start;
  int32_t duration;
  Owned<FilterEffect> effect;
};

// A placed size and the part of it made.
struct Made {
  // -1 stands for nothing made yet, so the first comparison with a real placed size finds a
  // difference.
  int64_t width = -1;
  int64_t height = -1;
  PixelRect part;
  bool operator==(const Made& o) const { return width == o.width && height == o.height && part == o.part; }
  bool operator!=(const Made& o) const { return !(*this == o); }
};

// Still pictures made by the clips of one compositor, shared by every clip
// that names the same file at the same placed size and part. Only stills
// are kept, so a source string found here is a still.
class StillPictures {
 public:
  std::shared_ptr<VideoFrame> Find(const std::string& source, const Made& made) {
    // Entries whose picture no clip holds any more are dropped on the way, so the list does not
    // fill up with dead ones.
    for (auto it = kept_.begin(); it != kept_.end();) {
      std::shared_ptr<VideoFrame> picture = it->picture.lock();
      if (!picture) {
        it = kept_.erase(it);
        continue;
      }
      if (it->source == source && it->made == made) return picture;
      ++it;
    }
    return nullptr;
  }
  void Keep(const std::string& source, const Made& made, const std::shared_ptr<VideoFrame>& picture) {
    kept_.push_back(Kept{source, made, picture});
  }

 private:
  struct Kept {
    std::string source;
    Made made;
    // Weak, so that the list does not keep a still alive once the last clip using it has let go.
    std::weak_ptr<VideoFrame> picture;
  };
  std::vector<Kept> kept_;
};

// Where the clips of one frame go: the visible window and the frame's size.
struct Window {
  // Clips are aligned within the window, while the frame's size decides which part of a large clip
  // is made.
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_width = 0;
  int32_t frame_height = 0;
};

// What a clip draws on a frame: its picture with its top-left corner at
// (x, y) of the frame.
struct Drawn {
  VideoFrame* picture = nullptr;
  int64_t x = 0;
  int64_t y = 0;
};

// Position of a clip of size `size` in a window [origin, origin + extent).
int64_t Place(int32_t align, int32_t offset, int32_t origin, int32_t extent, int64_t size) {
  // With a window of 0 to 1920, a size of 200 and an offset of 10, align 1 gives 10, align 2 gives
  // 860 + 10 = 870 and align 3 gives 1710: from the far edge the offset counts inward. A size
  // larger than the window can give a negative position, which Blend clips.
  switch (align) {
    case 2: return origin + (extent - size) / 2 + offset;
    case 3: return origin + extent - size - offset;
    default: return origin + offset;  // 0 and 1: from the near edge
  }
}

// One watermark, fed either by a text layout or by a movie. base_, made_, x_ and y_ belong
// together: the placed picture before effects, the size and part it was made for, and where the
// placed corner lands. StillPictures is borrowed and must outlive the clip.
class Clip final : public AVBased::IComponent, public AVBased::ISimpleHTMLRender {
 public:
  Clip(const HostOptions& options, const AVBased::WatermarkInfo& info, int32_t order, StillPictures* stills)
      : options_(options), info_(info), order_(order), stills_(stills) {}
  ~Clip() { sws_freeContext(sws_); sws_freeContext(fit_sws_); }

  // Opens the clip's picture or movie; an empty source makes a text clip.
  bool Open(const std::string& source) {
    source_ = source;
    if (source.empty()) {
      text_clip_ = true;
      return true;
    }
    if (!OpenMovie()) return false;
    movie_ms_ = movie_->GetDuration();
    // The described size lets MoviePicture work out the placement, and so look for a shared still,
    // before anything is decoded.
    const AVBased::MovieInfo* described = movie_->Description();
    for (int32_t i = 0; described && i < described->stream_count; ++i)
      if (described->streams[i].stream_index == movie_->VideoStream()) {
        described_width_ = described->streams[i].width;
        described_height_ = described->streams[i].height;
      }
    return true;
  }

  void* GetInterface(const char* name) override {
    if (text_clip_ && name && std::strcmp(name, "ISimpleHTMLRender") == 0) return static_cast<AVBased::ISimpleHTMLRender*>(this);
    return nullptr;
  }
  void Release() override {}  // owned by the compositor
  int32_t GetKind() override { return kClipKind; }
  bool SetParameter(const char* name, const char* value) override {
    if (!name || !value) return false;
    char* end = nullptr;
    if (std::strcmp(name, "fontsize") == 0) {
      const long v = std::strtol(value, &end, 10);
      // Checked before it is stored, so a refused value leaves the old size in force. An empty
      // string reads as 0 and is refused by the range.
      if (*end != '\0' || v < 4 || v > 512) return false;
      font_size_ = static_cast<int32_t>(v);
    } else if (std::strcmp(name, "color") == 0) {
      const char* hex = value[0] == '#' ? value + 1 : value;
      const unsigned long v = std::strtoul(hex, &end, 16);
      // Six characters after an optional '#', read as one hex number: "#FF8000" becomes 0xFF8000.
      if (std::strlen(hex) != 6 || *end != '\0') return false;
      color_ = static_cast<uint32_t>(v);
    } else {
      return false;
    }
    // A text already set is laid out again with the new value; without one the value waits for
    // SetText.
    return text_.empty() || SetText(text_.c_str());
  }
  bool Reposition(int32_t) override {
    // The seek is put off to the next Advance, which knows the media time to go to.
    reseek_ = true;
    return true;
  }
  AVBased::IRawVideoFrame* Apply(const AVBased::ClipRect*, int32_t, AVBased::IRawVideoFrame* frame) override { return frame; }
  bool ApplyInPlace(const AVBased::ClipRect*, int32_t, AVBased::IRawVideoFrame*) override { return true; }

  // A text that cannot be laid out (no font, too long) draws nothing.
  bool SetText(const char* text) override {
    try {
      text_ = text ? text : "";
      // The old layout and picture go first, so a text that fails does not leave the previous one
      // showing. The empty base_ also makes TextPicture draw again when the new text happens to
      // have the same placed size.
      layout_.reset();
      base_.reset();
      std::string error;
      layout_ = TextLayout::Make(options_.font, font_size_, color_, text_, &error);
      if (!layout_) {
        SetError(AVBased::kErrUnknown, "Text watermark: " + error, __LINE__, kUnit);
        return false;
      }
      return true;
    } catch (const std::bad_alloc&) {
      layout_.reset();
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return false;
    }
  }

  int32_t AddEffect(const char* name, int32_t start, int32_t duration) {
    Owned<FilterEffect> effect = FilterEffect::Create(name);
    if (!effect) return -1;
    effects_.push_back(ClipEffect{start, duration, std::move(effect)});
    // Effects are appended and not removed, so the index stays valid as an id; PictureAt applies
    // them in this order.
    return static_cast<int32_t>(effects_.size()) - 1;
  }
  AVBased::IComponent* Effect(int32_t id) {
    return id >= 0 && id < static_cast<int32_t>(effects_.size()) ? effects_[id].effect.get() : nullptr;
  }

  const AVBased::WatermarkInfo& info() const { return info_; }
  int32_t order() const { return order_; }

  // The clip's picture at item time `ms`, scaled and with its effects, and
  // where it goes; no picture when it is not shown then.
  Drawn PictureAt(int32_t ms, const Window& window) {
    const int32_t t = ms - info_.start;
    if (t < 0) return {};
    // -1: as long as the item; -2: the clip's own length (a still picture,
    // a text or a looping movie has no end of its own).
    int32_t duration = info_.duration;
    // A movie of 5000 ms that does not loop is shown for t from 0 to 4999; in the other cases -1
    // leaves the end open.
    if (duration == -2) duration = !text_clip_ && !info_.loop && movie_ms_ > 0 ? movie_ms_ : -1;
    if (duration >= 0 && t >= duration) return {};
    VideoFrame* shown = text_clip_ ? TextPicture(window) : MoviePicture(t + info_.watermark_item_offset, window);
    if (!shown || !shown->GetData(0)) return {};
    if (!effects_.empty()) {
      const AVFrame* made = shown->av();
      // Effects write in place, so they get a copy: base_ is used again for later frames and may
      // be shared with other clips.
      fitted_.EnsureBuffers(AVBased::kPixRGBA, made->width, made->height);
      av_image_copy(fitted_.av()->data, fitted_.av()->linesize, const_cast<const uint8_t**>(made->data), made->linesize,
                    AV_PIX_FMT_RGBA, made->width, made->height);
      for (ClipEffect& e : effects_) {
        const int32_t et = t - e.start;
        // An effect still applies at et == duration, whereas the clip itself is gone at t ==
        // duration.
        if (et < 0 || (e.duration >= 0 && et > e.duration)) continue;
        // A failing effect takes the clip off this frame; Compose goes on with the other clips.
        if (!e.effect->ApplyInPlace(nullptr, et, &fitted_)) return {};
      }
      shown = &fitted_;
    }
    // The picture may be just a part, so the part's offset is added to the placed corner: with x_
    // = -300 and a part from column 300 it is drawn at column 0.
    return Drawn{shown, x_ + made_.part.x, y_ + made_.part.y};
  }

 private:
  // A picture read from the movie: RGBA at its own size, or already the
  // part `made` of its placed picture when that is too large to make whole.
  struct Content {
    std::shared_ptr<VideoFrame> picture;
    bool made_part = false;
    Made made;
    int64_t width = 0;  // the movie's own size
    int64_t height = 0;
  };

  bool OpenMovie() {
    // The parameter joins a query the source already has, or starts one: "logo.png" becomes
    // "logo.png?astreamid=-1".
    const std::string path = source_ + (source_.find('?') == std::string::npos ? "?" : "&") + "astreamid=-1";
    movie_.reset(MediaSource::Open(options_, path.c_str(), nullptr));
    if (!movie_) return false;
    if (movie_->VideoStream() < 0) {
      SetError(AVBased::kErrUnknown, "Watermark '" + source_ + "' has no picture", __LINE__, kUnit);
      movie_.reset();
      return false;
    }
    return true;
  }

  // The placed size of content of its own size width x height, where it
  // lands in `window` (x_, y_), and the part of it to make.
  Made Placed(int64_t width, int64_t height, const Window& window) {
    // 0 and kNaturalSize both leave a side open. With both open the content keeps its own size;
    // with one open it follows the aspect, so 1920x1080 content at width 480 gets height 480 *
    // 1080 / 1920 = 270. Two given sides are used as they are, whatever the aspect.
    int64_t w = info_.width == kNaturalSize || info_.width == 0 ? 0 : info_.width;
    int64_t h = info_.height == kNaturalSize || info_.height == 0 ? 0 : info_.height;
    if (w == 0 && h == 0) {
      w = width;
      h = height;
    } else if (w == 0) {
      w = std::max<int64_t>(1, h * width / height);
    } else if (h == 0) {
      h = std::max<int64_t>(1, w * height / width);
    }
    w = std::min(w, kMaxPlacedSide);
    h = std::min(h, kMaxPlacedSide);
    // Sets the position as well as returning the size, so it has to run for a frame even when the
    // picture made earlier is used again.
    x_ = Place(info_.xAlign, info_.x, window.x, window.width, w);
    y_ = Place(info_.yAlign, info_.y, window.y, window.height, h);
    return Made{w, h, PreparedPart(w, h, x_, y_, window.frame_width, window.frame_height)};
  }

  VideoFrame* TextPicture(const Window& window) {
    if (!layout_ || layout_->width() <= 0) return nullptr;
    const Made wanted = Placed(layout_->width(), layout_->height(), window);
    if (wanted.part.Empty()) return nullptr;
    if (base_ && made_ == wanted) return base_.get();
    auto base = std::make_shared<VideoFrame>();
    // Both sizes count: a small text placed very large, or a huge one placed small, would need a
    // big picture in one of the two steps, so those go through DrawTextPart.
    if (MadeWhole(layout_->width(), layout_->height()) && MadeWhole(wanted.width, wanted.height)) {
      // Drawn whole at its own size, then scaled.
      RgbaPicture drawn;
      layout_->Draw(1.0, 1.0, PixelRect{0, 0, layout_->width(), layout_->height()}, &drawn);
      VideoFrame natural;
      natural.EnsureBuffers(AVBased::kPixRGBA, drawn.width, drawn.height);
      AVFrame* f = natural.av();
      // The drawn rows are packed at width * 4 bytes while the frame has a linesize of its own, so
      // they are copied one by one.
      for (int32_t y = 0; y < drawn.height; ++y)
        std::memcpy(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                    drawn.pixels.data() + static_cast<size_t>(y) * drawn.width * 4, static_cast<size_t>(drawn.width) * 4);
      ExtendRightEdge(f);
      PlaneView in;
      if (!ViewOf(&natural, &in) ||
          !ToRgba(&fit_sws_, in, base.get(), static_cast<int32_t>(wanted.width), static_cast<int32_t>(wanted.height)))
        return nullptr;
    } else {
      RgbaPicture scratch;
      DrawTextPart(*layout_, wanted.width, wanted.height, wanted.part, &scratch, base.get());
    }
    // Stored together and only on success, so made_ keeps describing what base_ holds.
    base_ = std::move(base);
    made_ = wanted;
    return base_.get();
  }

  // Returns the movie's placed picture at media time `mt`, or null when there is none. A still
  // answers from base_ without a file. Otherwise a shared still is looked for before the first
  // read, then Advance reads up to `mt` and the picture found is scaled to its place. Once a file
  // has proved to hold one picture, the clip turns into a still.
  VideoFrame* MoviePicture(int32_t mt, const Window& window) {
    if (still_) {
      const Made wanted = Placed(content_.width, content_.height, window);
      if (wanted == made_) return base_.get();
      // Shown at another size or place than it was made for: made again
      // from its file.
      still_ = false;
      base_.reset();
      if (!OpenMovie()) return nullptr;
      // Back to the state of a fresh open, so the shared stills are searched again and the clip
      // can become a still again.
      have_content_ = have_next_ = ended_ = sought_ = false;
      frames_read_ = 0;
    }
    if (!base_ && frames_read_ == 0 && !sought_ && described_width_ > 0 && described_height_ > 0) {
      // The same still as another clip's, at the same size: shared.
      const Made wanted = Placed(described_width_, described_height_, window);
      if (std::shared_ptr<VideoFrame> shared = stills_->Find(source_, wanted)) {
        base_ = std::move(shared);
        made_ = wanted;
        // A still needs just the size from content_, which Placed uses on later frames to see
        // whether base_ still fits.
        content_ = Content{nullptr, false, wanted, described_width_, described_height_};
        BecomeStill();
        return base_.get();
      }
    }
    if (!Advance(mt, window) || !content_.picture || !content_.picture->GetData(0)) return nullptr;
    // Advance may have placed a picture read ahead that has another size, so the position is
    // worked out again for the one shown.
    const Made wanted = Placed(content_.width, content_.height, window);
    if (content_.made_part) {
      // Made for the window it was read for; another needs it read again.
      if (content_.made != wanted) {
        reseek_ = true;
        return nullptr;
      }
      base_ = content_.picture;
    } else if (changed_ || !base_ || made_ != wanted) {
      auto base = std::make_shared<VideoFrame>();
      PlaneView in;
      if (!ViewOf(content_.picture.get(), &in) ||
          !ToRgba(&fit_sws_, in, base.get(), static_cast<int32_t>(wanted.width), static_cast<int32_t>(wanted.height)))
        return nullptr;
      base_ = std::move(base);
    }
    changed_ = false;
    made_ = wanted;
    // The file ended after exactly one picture read from its start. After a seek one picture would
    // prove nothing, as earlier ones may have been passed over.
    if (ended_ && frames_read_ == 1 && !sought_) {
      stills_->Keep(source_, made_, base_);
      BecomeStill();
    }
    return base_.get();
  }

  // A picture that is all its file holds: kept as made, its file closed.
  void BecomeStill() {
    // base_, made_ and the size in content_ stay, since they are what the clip is drawn from now
    // on; the buffers for reading are let go.
    still_ = true;
    movie_.reset();
    content_.picture.reset();
    next_.picture.reset();
    scratch_.Clear();
  }

  // Reads the movie up to media time `mt`, keeping the latest picture at or
  // before it in content_ (looping when asked).
  bool Advance(int32_t mt, const Window& window) {
    // A looping movie of 5000 ms asked for 12300 shows 2300. When the time wraps, it falls below
    // content_ms_ and the next test seeks back.
    if (info_.loop && movie_ms_ > 0) mt %= movie_ms_;
    if (reseek_ || (have_content_ && mt < content_ms_)) {
      // watermark_item_offset can make the time negative, which must not turn into a huge unsigned
      // value.
      movie_->Seek(static_cast<uint32_t>(std::max(0, mt)));
      have_next_ = false;
      have_content_ = false;
      ended_ = false;
      reseek_ = false;
      sought_ = true;
    }
    // next_ holds a picture read ahead, and becomes the content once its time has come or when
    // nothing is shown yet. With pictures at 0, 40 and 80 and mt = 50, all three are read: 40 ends
    // up in content_ and 80 waits in next_.
    for (;;) {
      if (have_next_) {
        if (next_ms_ > mt && have_content_) break;
        // The swap leaves the old picture in next_, so its buffers can be filled by the next read.
        std::swap(content_, next_);
        content_ms_ = next_ms_;
        have_content_ = true;
        have_next_ = false;
        changed_ = true;
      }
      if (ended_) break;
      AVBased::IRawAudioFrame* a = nullptr;
      AVBased::IRawVideoFrame* v = nullptr;
      uint32_t flags = 0;
      if (!movie_->Read(&a, &v, &flags, 1) || !v) {
        // Remembered until a seek or a new open, so later frames keep the last picture without
        // reading on.
        ended_ = true;
        continue;
      }
      PlaneView in;
      if (!ViewOf(v, &in)) continue;
      ++frames_read_;
      if (!next_.picture) next_.picture = std::make_shared<VideoFrame>();
      next_.width = in.width;
      next_.height = in.height;
      const Made wanted = Placed(in.width, in.height, window);
      // Too large in either size means that just the part is made, right here while the decoded
      // frame is at hand, so no full-size RGBA copy is held.
      next_.made_part = !(MadeWhole(in.width, in.height) && MadeWhole(wanted.width, wanted.height));
      if (!next_.made_part) {
        // Kept at its own size, scaled when shown.
        if (!ToRgba(&sws_, in, next_.picture.get(), in.width, in.height)) return false;
      } else {
        if (!ScalePart(in, wanted.width, wanted.height, wanted.part, &sws_, &scratch_, next_.picture.get())) return false;
        next_.made = wanted;
      }
      next_ms_ = v->GetTime();
      have_next_ = true;
    }
    return have_content_;
  }

  HostOptions options_;
  AVBased::WatermarkInfo info_;
  int32_t order_;
  StillPictures* stills_;
  std::string source_;
  bool text_clip_ = false;
  std::string text_;
  std::unique_ptr<TextLayout> layout_;
  int32_t font_size_ = 24;
  uint32_t color_ = 0xFFFFFF;
  Owned<MediaSource> movie_;
  int32_t movie_ms_ = 0;
  int64_t described_width_ = 0, described_height_ = 0;
  bool reseek_ = false, ended_ = false, have_next_ = false, have_content_ = false, changed_ = false;
  bool still_ = false;
  bool sought_ = false;      // since the open
  int32_t frames_read_ = 0;  // since the open
  int32_t next_ms_ = 0, content_ms_ = 0;
  Content content_, next_;  // the shown picture and the one read ahead
  VideoFrame scratch_;
  // What is drawn (before the effects): the placed picture or its part.
  std::shared_ptr<VideoFrame> base_;
  Made made_;
  int64_t x_ = 0, y_ = 0;  // where the placed picture's corner lands
  VideoFrame fitted_;      // base_ with the clip's effects
  // One context for reading and one for placing: sws_getCachedContext builds a new one whenever
  // the sizes change, so a shared one would be rebuilt again and again.
  SwsContext* sws_ = nullptr;
  SwsContext* fit_sws_ = nullptr;
  std::vector<ClipEffect> effects_;
};

// Owns the clips and hands them out by index; the interfaces from GetInterface are this same
// object and end with its Release. The frames and swscale contexts below are kept from call to
// call, so calls must not overlap.
class Compositor final : public AVBased::IComponent, public AVBased::IAVComposite, public AVBased::IAVCompositeClipEffect {
 public:
  explicit Compositor(const HostOptions& options) : options_(options) {}
  ~Compositor() { sws_freeContext(yuv_sws_); sws_freeContext(to_bgra_); sws_freeContext(from_bgra_); }

  void* GetInterface(const char* name) override {
    if (!name) return nullptr;
    if (std::strcmp(name, "IAVComposite") == 0) return static_cast<AVBased::IAVComposite*>(this);
    if (std::strcmp(name, "IAVCompositeClipEffect") == 0) return static_cast<AVBased::IAVCompositeClipEffect*>(this);
    return nullptr;
  }
  // The pointer deletes the object as it goes out of scope, so no member may be touched after
  // this.
  void Release() override { std::unique_ptr<Compositor> self(this); }
  int32_t GetKind() override { return kCompositorKind; }
  bool SetParameter(const char*, const char*) override { return false; }
  bool Reposition(int32_t ms) override {
    for (auto& c : clips_) c->Reposition(ms);
    return true;
  }
  AVBased::IRawVideoFrame* Apply(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override {
    try {
      PlaneView in;
      if (!ViewOf(frame, &in)) {
        SetError(AVBased::kErrUnknown, "Compositor: the frame has no picture in a known format", __LINE__, kUnit);
        return nullptr;
      }
      // The input frame is left as it was. The result is the compositor's own frame, which the
      // next Apply writes over.
      out_.EnsureBuffers(in.code, in.width, in.height);
      av_image_copy(out_.av()->data, out_.av()->linesize, const_cast<const uint8_t**>(in.data), in.linesize,
                    ToAVPixelFormat(in.code), in.width, in.height);
      out_.CopyTiming(frame);
      return Compose(rect, ms, &out_) ? &out_ : nullptr;
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return nullptr;
    }
  }
  bool ApplyInPlace(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override {
    try {
      return Compose(rect, ms, frame);
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return false;
    }
  }

  int32_t AddClip(const char* source, const AVBased::WatermarkInfo* info) override {
    if (!info) return -1;
    try {
      auto clip = std::make_unique<Clip>(options_, *info, static_cast<int32_t>(clips_.size()), &stills_);
      // A null source counts as empty and makes a text clip. A clip that cannot be opened is
      // dropped before it gets an id.
      if (!clip->Open(source ? source : "")) return -1;
      clips_.push_back(std::move(clip));
      // Rebuilt in insertion order before the stable sort, so clips of equal zIndex keep that
      // order: zIndex 5, 0, 5 draws clips 1, 0, 2, with the last on top. The plain pointers
      // survive growth of clips_ because the clips are separate heap objects.
      drawing_order_.clear();
      for (auto& c : clips_) drawing_order_.push_back(c.get());
      std::stable_sort(drawing_order_.begin(), drawing_order_.end(),
                       [](const Clip* a, const Clip* b) { return a->info().zIndex < b->info().zIndex; });
      return static_cast<int32_t>(clips_.size()) - 1;
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
      return -1;
    }
  }
  AVBased::IComponent* GetClip(int32_t clip) override { return ClipAt(clip); }
  int32_t AddClipEffect(int32_t clip, const char* name, int32_t start, int32_t duration) override {
    Clip* c = ClipAt(clip);
    return c ? c->AddEffect(name, start, duration) : -1;
  }
  AVBased::IComponent* GetClipEffectParameters(int32_t clip, int32_t effect) override {
    Clip* c = ClipAt(clip);
    return c ? c->Effect(effect) : nullptr;
  }

 private:
  // Null for an id out of range, which the callers turn into null or -1.
  Clip* ClipAt(int32_t id) { return id >= 0 && id < static_cast<int32_t>(clips_.size()) ? clips_[id].get() : nullptr; }

  bool Compose(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) {
    PlaneView view;
    if (!ViewOf(frame, &view)) {
      SetError(AVBased::kErrUnknown, "Compositor: the frame has no picture in a known format", __LINE__, kUnit);
      return false;
    }
    // The visible window: the rectangle's origin and size (0 = the rest of
    // the frame).
    const int32_t wx = rect ? std::clamp<int32_t>(rect->x, 0, view.width) : 0;
    const int32_t wy = rect ? std::clamp<int32_t>(rect->y, 0, view.height) : 0;
    // A size given by the rectangle is not cut to the frame; it serves for alignment, and Blend
    // clips what reaches past the edge.
    const int32_t ww = rect && rect->width ? rect->width : view.width - wx;
    const int32_t wh = rect && rect->height ? rect->height : view.height - wy;
    const Window window{wx, wy, ww, wh, view.width, view.height};
    bool converted = false;
    PlaneView target = view;
    for (Clip* clip : drawing_order_) {
      const Drawn drawn = clip->PictureAt(ms, window);
      if (!drawn.picture) continue;
      // The conversion waits for the first clip that really draws, so a frame without one keeps
      // its exact pixels. From then on `target` is bgra_, and later clips blend there too.
      if (!converted && !Blendable(view.code)) {
        if (!ConvertToBgra(view)) return false;
        converted = true;
        ViewOf(&bgra_, &target);
      }
      Blend(target, *drawn.picture->av(), drawn.x, drawn.y);
    }
    if (converted) ConvertBack(view);
    return true;
  }

  static bool Blendable(int32_t code) { return AVBased::IsDirectPixelFormat(code); }

  bool ConvertToBgra(const PlaneView& v) {
    bgra_.EnsureBuffers(AVBased::kPixBGRA, v.width, v.height);
    to_bgra_ = sws_getCachedContext(to_bgra_, v.width, v.height, ToAVPixelFormat(v.code), v.width, v.height,
                                    AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!to_bgra_) return false;
    sws_scale(to_bgra_, v.data, v.linesize, 0, v.height, bgra_.av()->data, bgra_.av()->linesize);
    return true;
  }
  void ConvertBack(const PlaneView& v) {
    from_bgra_ = sws_getCachedContext(from_bgra_, v.width, v.height, AV_PIX_FMT_BGRA, v.width, v.height,
                                      ToAVPixelFormat(v.code), SWS_POINT, nullptr, nullptr, nullptr);
    if (!from_bgra_) return;
    uint8_t* const* data = v.data;
    sws_scale(from_bgra_, bgra_.av()->data, bgra_.av()->linesize, 0, v.height, data, v.linesize);
  }

  // Blends an RGBA picture with its top-left corner at (x, y), clipped to
  // the frame.
  void Blend(const PlaneView& dst, const AVFrame& rgba, int64_t at_x, int64_t at_y) {
    // Tested in 64 bits before the narrowing: a placed corner can lie far away, but one that
    // passes here is left of the right edge by less than the frame's and picture's widths together
    // and fits in 32 bits.
    if (at_x >= dst.width || at_y >= dst.height || at_x + rgba.width <= 0 || at_y + rgba.height <= 0) return;
    const auto x = static_cast<int32_t>(at_x), y = static_cast<int32_t>(at_y);
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(dst.width, x + rgba.width), y1 = std::min(dst.height, y + rgba.height);
    if (x0 >= x1 || y0 >= y1) return;
    // Alpha 255 gives s and alpha 0 gives d exactly. For s = 200, d = 100 and a = 128 the result
    // is (25600 + 12700 + 127) / 255 = 150.
    auto mix = [](uint8_t d, int s, int a) { return static_cast<uint8_t>((s * a + d * (255 - a) + 127) / 255); };
    const uint8_t* src = rgba.data[0];
    const int sl = rgba.linesize[0];
    if (dst.code == AVBased::kPixBGRA || dst.code == AVBased::kPixRGBA) {
      // The clip's bytes are in RGBA order; in a BGRA frame red goes to byte 2 and blue to byte 0.
      const bool bgr = dst.code == AVBased::kPixBGRA;
      for (int32_t py = y0; py < y1; ++py) {
        uint8_t* d = dst.data[0] + static_cast<ptrdiff_t>(py) * dst.linesize[0];
        const uint8_t* s = src + static_cast<ptrdiff_t>(py - y) * sl;
        for (int32_t px = x0; px < x1; ++px) {
          const uint8_t* sp = s + (px - x) * 4;
          uint8_t* dp = d + px * 4;
          const int a = sp[3];
          dp[bgr ? 2 : 0] = mix(dp[bgr ? 2 : 0], sp[0], a);
          dp[1] = mix(dp[1], sp[1], a);
          dp[bgr ? 0 : 2] = mix(dp[bgr ? 0 : 2], sp[2], a);
          // Alpha adds up rather than mixes: 128 over 0 gives 128, and 128 over 255 gives 128 +
          // 127 = 255, so an opaque frame stays opaque.
          dp[3] = static_cast<uint8_t>(a + dp[3] * (255 - a) / 255);
        }
      }
      return;
    }
    // YUV frames: the visible part of the clip in YUVA 4:4:4 of the frame's
    // range; chroma samples take the clip's value at their top-left pixel.
    const bool full = dst.code == AVBased::kPixYUVJ420P;
    const int32_t vw = x1 - x0, vh = y1 - y0;
    if (!yuv_ || yuv_->width != vw || yuv_->height != vh || yuv_full_ != full) {
      yuv_ = MakeAVFrame();
      yuv_->format = AV_PIX_FMT_YUVA444P;
      yuv_->width = vw;
      yuv_->height = vh;
      // Caught in Apply or ApplyInPlace, which report it as lack of memory.
      if (av_frame_get_buffer(yuv_.get(), 0) < 0) throw std::bad_alloc();
      yuv_full_ = full;
    }
    yuv_sws_ = sws_getCachedContext(yuv_sws_, vw, vh, AV_PIX_FMT_RGBA, vw, vh, AV_PIX_FMT_YUVA444P, SWS_POINT, nullptr,
                                    nullptr, nullptr);
    if (!yuv_sws_) return;
    const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
    // Set on each call, because the cached context may have just been built anew. The RGBA side is
    // full range and the YUV side follows the frame; with the wrong one, black would come out as 0
    // where a limited-range frame has 16. 1 << 16 is 1.0 in fixed point, which leaves contrast and
    // saturation alone.
    sws_setColorspaceDetails(yuv_sws_, coefs, 1, coefs, full ? 1 : 0, 0, 1 << 16, 1 << 16);
    // Starts at the first visible pixel of the clip, so nothing outside the frame is converted.
    const uint8_t* visible[4] = {src + static_cast<ptrdiff_t>(y0 - y) * sl + static_cast<ptrdiff_t>(x0 - x) * 4};
    const int visible_linesize[4] = {sl};
    sws_scale(yuv_sws_, visible, visible_linesize, 0, vh, yuv_->data, yuv_->linesize);
    const uint8_t* Y = yuv_->data[0];
    const uint8_t* U = yuv_->data[1];
    const uint8_t* V = yuv_->data[2];
    const uint8_t* A = yuv_->data[3];
    // Takes frame coordinates; yuv_ begins at (x0, y0), so a position outside the visible part
    // must not be asked for.
    auto at = [&](const uint8_t* plane, int p, int32_t px, int32_t py) {
      return plane[static_cast<ptrdiff_t>(py - y0) * yuv_->linesize[p] + (px - x0)];
    };
    for (int32_t py = y0; py < y1; ++py) {
      uint8_t* d = dst.data[0] + static_cast<ptrdiff_t>(py) * dst.linesize[0];
      for (int32_t px = x0; px < x1; ++px) d[px] = mix(d[px], at(Y, 0, px, py), at(A, 3, px, py));
    }
    // A gray frame has no chroma planes to blend.
    if (dst.code == AVBased::kPixGray8) return;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ToAVPixelFormat(dst.code));
    const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
    // Rounds up, so a chroma sample is touched only if its top-left pixel lies in the visible
    // part. With sx = 1, x0 = 5 and x1 = 9, cx runs over 3 and 4, that is pixels 6 and 8.
    const int32_t cy0 = (y0 + (1 << sy) - 1) >> sy, cy1 = (y1 + (1 << sy) - 1) >> sy;
    const int32_t cx0 = (x0 + (1 << sx) - 1) >> sx, cx1 = (x1 + (1 << sx) - 1) >> sx;
    for (int32_t cy = cy0; cy < cy1; ++cy) {
      const int32_t py = cy << sy;
      if (py >= y1) break;
      for (int32_t cx = cx0; cx < cx1; ++cx) {
        const int32_t px = cx << sx;
        if (px >= x1) break;
        const int a = at(A, 3, px, py);
        // NV12 interleaves U and V in plane 1, two bytes a sample; the other formats reaching this
        // point are written as separate planes 1 and 2.
        if (dst.code == AVBased::kPixNV12) {
          uint8_t* d = dst.data[1] + static_cast<ptrdiff_t>(cy) * dst.linesize[1] + cx * 2;
          d[0] = mix(d[0], at(U, 1, px, py), a);
          d[1] = mix(d[1], at(V, 2, px, py), a);
        } else {
          uint8_t* du = dst.data[1] + static_cast<ptrdiff_t>(cy) * dst.linesize[1] + cx;
          uint8_t* dv = dst.data[2] + static_cast<ptrdiff_t>(cy) * dst.linesize[2] + cx;
          *du = mix(*du, at(U, 1, px, py), a);
          *dv = mix(*dv, at(V, 2, px, py), a);
        }
      }
    }
  }

  HostOptions options_;
  StillPictures stills_;  // before the clips, which point at it
  std::vector<std::unique_ptr<Clip>> clips_;
  std::vector<Clip*> drawing_order_;  // by zIndex, then insertion
  VideoFrame out_, bgra_;
  AVFramePtr yuv_;
  bool yuv_full_ = false;
  SwsContext* yuv_sws_ = nullptr;
  SwsContext* to_bgra_ = nullptr;
  SwsContext* from_bgra_ = nullptr;
};

}  // namespace

Owned<AVBased::IComponent> MakeCompositor(const HostOptions& options) {
  // Owned through IComponent but given back by Release, which deletes it as the full Compositor
  // type.
  return MakeOwned<AVBased::IComponent, Compositor>(options);
}

}  // namespace vorel
