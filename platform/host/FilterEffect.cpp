#include "platform/host/FilterEffect.h"

#include <cstring>
#include <new>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/HostError.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "vorelhost";

constexpr const char* kAllowed[] = {
    "hflip", "vflip", "transpose", "rotate", "eq", "hue", "negate", "boxblur", "gblur", "avgblur",
    "unsharp", "smartblur", "colorbalance", "colorchannelmixer", "colorlevels", "colorkey", "chromakey",
    "lut", "lutrgb", "lutyuv", "geq", "edgedetect", "sobel", "drawbox", "drawgrid", "vignette", "noise",
    "crop", "pad", "fade", "deband", "median", "chromashift", "rgbashift", "lenscorrection",
    "convolution", "exposure", "vibrance", "colortemperature", "monochrome", "swapuv", nullptr};

}  // namespace

const char* const* AllowedEffects() { return kAllowed; }

bool IsAllowedEffect(const char* name) {
  if (!name) return false;
  for (const char* const* a = kAllowed; *a; ++a)
    if (std::strcmp(*a, name) == 0) return avfilter_get_by_name(name) != nullptr;
  return false;
}

Owned<FilterEffect> FilterEffect::Create(const char* name) {
  if (!IsAllowedEffect(name)) {
    SetError(AVBased::kErrNotImplemented,
             std::string("Effect '") + (name ? name : "") + "' is not offered by this host", __LINE__, kUnit);
    return nullptr;
  }
  return MakeOwned<FilterEffect, FilterEffect>(avfilter_get_by_name(name));
}

FilterEffect::FilterEffect(const AVFilter* filter) : filter_(filter), input_(MakeAVFrame()) {}

FilterEffect::~FilterEffect() { avfilter_graph_free(&graph_); }

void FilterEffect::Release() { std::unique_ptr<FilterEffect> self(this); }

bool FilterEffect::SetParameter(const char* name, const char* value) {
  if (!name || !value) return false;
  const std::string key = name;
  if (key == "duration") {
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || v < -2 || v > INT32_MAX) return false;
    duration_ = v < 0 ? -1 : static_cast<int32_t>(v);
    return true;
  }
  // Only the filter's own options, checked against a throwaway instance.
  const AVClass* cls = filter_->priv_class;
  if (!cls || !av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return false;
  AVFilterGraph* probe = avfilter_graph_alloc();
  if (!probe) return false;
  AVFilterContext* ctx = avfilter_graph_alloc_filter(probe, filter_, "probe");
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : options_) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  av_dict_set(&opts, name, value, 0);
  const bool ok = ctx && avfilter_init_dict(ctx, &opts) >= 0;  // expressions are parsed here
  av_dict_free(&opts);
  avfilter_graph_free(&probe);
  if (!ok) return false;
  options_[key] = value;
  avfilter_graph_free(&graph_);  // rebuilt with the new option
  return true;
}

bool FilterEffect::Build(const PlaneView& in) {
  avfilter_graph_free(&graph_);
  source_ = sink_ = nullptr;
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  graph_->nb_threads = 1;
  const AVPixelFormat format = ToAVPixelFormat(in.code);
  const std::string src_args = "video_size=" + std::to_string(in.width) + "x" + std::to_string(in.height) +
                               ":pix_fmt=" + std::to_string(static_cast<int>(format)) + ":time_base=1/1000:pixel_aspect=1/1";
  AVFilterContext* effect = avfilter_graph_alloc_filter(graph_, filter_, "effect");
  AVFilterContext* scale = nullptr;
  AVFilterContext* fmt = nullptr;
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : options_) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  const std::string size = "w=" + std::to_string(in.width) + ":h=" + std::to_string(in.height);
  bool ok = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", src_args.c_str(), nullptr, graph_) >= 0 &&
            effect && avfilter_init_dict(effect, &opts) >= 0 &&
            avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "size", size.c_str(), nullptr, graph_) >= 0 &&
            avfilter_graph_create_filter(&fmt, avfilter_get_by_name("format"), "fmt", av_get_pix_fmt_name(format), nullptr, graph_) >= 0 &&
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0 &&
            avfilter_link(source_, 0, effect, 0) >= 0 && avfilter_link(effect, 0, scale, 0) >= 0 &&
            avfilter_link(scale, 0, fmt, 0) >= 0 && avfilter_link(fmt, 0, sink_, 0) >= 0 &&
            avfilter_graph_config(graph_, nullptr) >= 0;
  av_dict_free(&opts);
  if (!ok) {
    avfilter_graph_free(&graph_);
    SetError(AVBased::kErrUnknown, std::string("Effect '") + filter_->name + "' could not be set up with its parameters",
             __LINE__, kUnit);
    return false;
  }
  graph_code_ = in.code;
  graph_w_ = in.width;
  graph_h_ = in.height;
  return true;
}

// Filters the frame into out_ (same size and format as the input).
bool FilterEffect::Run(AVBased::IRawVideoFrame* frame, int32_t ms) {
  PlaneView in;
  if (!ViewOf(frame, &in)) {
    SetError(AVBased::kErrUnknown, "Effect: the frame has no picture in a known format", __LINE__, kUnit);
    return false;
  }
  if (!graph_ || in.code != graph_code_ || in.width != graph_w_ || in.height != graph_h_)
    if (!Build(in)) return false;
  AVFrame* src = input_.get();
  src->format = ToAVPixelFormat(in.code);
  src->width = in.width;
  src->height = in.height;
  for (int p = 0; p < 4; ++p) {
    src->data[p] = in.data[p];
    src->linesize[p] = in.linesize[p];
  }
  src->extended_data = src->data;
  src->pts = ms;
  src->sample_aspect_ratio = AVRational{1, 1};
  const int pushed = av_buffersrc_add_frame_flags(source_, src, AV_BUFFERSRC_FLAG_KEEP_REF);
  for (int p = 0; p < 4; ++p) src->data[p] = nullptr;
  out_.Clear();
  if (pushed < 0 || av_buffersink_get_frame(sink_, out_.av()) < 0) {
    avfilter_graph_free(&graph_);  // a filter holding frames back is reset
    SetError(AVBased::kErrUnknown, std::string("Effect '") + filter_->name + "' gave no picture", __LINE__, kUnit);
    return false;
  }
  out_.SetPicture(in.code, 0, 0);
  out_.CopyTiming(frame);
  return true;
}

AVBased::IRawVideoFrame* FilterEffect::Apply(const AVBased::ClipRect*, int32_t ms, AVBased::IRawVideoFrame* frame) {
  if (!ActiveAt(ms)) return frame;
  try {
    return Run(frame, ms) ? &out_ : nullptr;
  } catch (const std::bad_alloc&) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
    return nullptr;
  }
}

bool FilterEffect::ApplyInPlace(const AVBased::ClipRect*, int32_t ms, AVBased::IRawVideoFrame* frame) {
  if (!ActiveAt(ms)) return true;
  try {
    if (!Run(frame, ms)) return false;
  } catch (const std::bad_alloc&) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
    return false;
  }
  PlaneView dst;
  ViewOf(frame, &dst);
  AVFrame* o = out_.av();
  av_image_copy(dst.data, dst.linesize, const_cast<const uint8_t**>(o->data), o->linesize,
                static_cast<AVPixelFormat>(o->format), o->width, o->height);
  out_.Clear();
  return true;
}

}  // namespace vorel
