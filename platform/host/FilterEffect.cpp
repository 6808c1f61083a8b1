/*
 * Runs one libavfilter filter over a host's video frames. SetParameter tries each filter option on
 * a throwaway instance and keeps the accepted ones in options_; Run builds the real graph from
 * them when the first active frame arrives, and again after an option is set or the picture's size
 * or format changes. Apply hands out the result held in out_, while ApplyInPlace copies it back
 * into the caller's frame. A null graph_ is the shared sign that a build is due; source_ and sink_
 * belong to the graph and may be used only while it exists.
 */
#include "platform/host/FilterEffect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/HostError.h"
#include "platform/host/ExpressionWork.h"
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

// Ten significant digits are enough to print the limits of a 32-bit integer option in full, such
// as 2147483647, while 0.5 stays short.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// Why `value` did not take as `option`; `set` is av_opt_set's answer
// (negative: it refused the text; else the filter refused it at init).
std::string Refusal(const AVOption& option, const char* value, int set) {
  const std::string head = std::string("refuses ") + option.name + "='" + value + "': ";
  switch (option.type) {
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_BOOL:
      // av_opt_set reports a number outside the option's limits as ERANGE, so this case is told
      // apart before the answers about unreadable text.
      if (set == AVERROR(ERANGE)) return head + "outside " + Number(option.min) + ".." + Number(option.max);
      if (option.unit != nullptr && set < 0) return head + "neither a number nor one of its names";
      return head + (option.type == AV_OPT_TYPE_BOOL ? "not 0 or 1" : "not a number");
    case AV_OPT_TYPE_COLOR: return head + "not a colour (a name such as red, or 0xRRGGBB[AA])";
    case AV_OPT_TYPE_IMAGE_SIZE: return head + "not a size (WxH)";
    case AV_OPT_TYPE_RATIONAL: return head + "not a ratio (N/D or a number)";
    case AV_OPT_TYPE_DURATION: return head + "not a duration";
    case AV_OPT_TYPE_FLAGS: return head + "names no flags of its own";
    case AV_OPT_TYPE_STRING: return head + "not a valid value or expression";
    default: return head + "not a valid value";
  }
}

}  // namespace

const char* const* AllowedEffects() { return kAllowed; }

// The address of the class pointer stands in for an object (AV_OPT_SEARCH_FAKE_OBJ), so the lookup
// needs no filter instance. A filter without a private class has no options of its own and gives
// null.
const AVOption* FindEffectOption(const AVFilter* filter, const char* name) {
  const AVClass* cls = filter ? filter->priv_class : nullptr;
  if (!cls || !name) return nullptr;
  return av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

bool IsAllowedEffect(const char* name) {
  if (!name) return false;
  // Being listed is not enough: the linked libavfilter may be built without the filter, so it is
  // looked up as well.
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

// Freeing the graph also frees the filter contexts in it, so source_ and sink_ need no freeing of
// their own.
FilterEffect::~FilterEffect() { avfilter_graph_free(&graph_); }

// The unique_ptr deletes this object on return, so nothing may touch it after the call.
void FilterEffect::Release() { std::unique_ptr<FilterEffect> self(this); }

// A refused value leaves options_, duration_ and the current graph as they were, so the effect
// goes on working with its earlier settings.
bool FilterEffect::SetParameter(const char* name, const char* value) {
  if (!name || !value) {
    SetError(AVBased::kErrBadPointer, Named("has a parameter without a name or value"), __LINE__, kUnit);
    return false;
  }
  const std::string key = name;
  if (key == "duration") {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would otherwise
    // refuse a good value.
    errno = 0;
    const long long v = std::strtoll(value, &end, 10);
    if (*value == '\0' || *end != '\0' || errno == ERANGE || v < -2 || v > INT32_MAX) {
      SetError(AVBased::kErrBadSetting,
               Named("refuses duration='" + std::string(value) + "': not a count of ms (-1 or -2 = always)"), __LINE__,
               kUnit);
      return false;
    }
    // Both -1 and -2 are stored as -1. With 1000 stored, ActiveAt accepts times 0 to 1000
    // inclusive. The graph is kept, since the duration is tested outside it.
    duration_ = v < 0 ? -1 : static_cast<int32_t>(v);
    return true;
  }
  // Only the filter's own options, checked against a throwaway instance.
  const AVOption* option = FindEffectOption(filter_, name);
  if (!option) {
    SetError(AVBased::kErrBadSetting, Named("has no option '" + key + "'"), __LINE__, kUnit);
    return false;
  }
  // Only an unbounded expression is refused here. How much a bounded one costs depends on the
  // picture, so Build checks that when the size is known.
  if (option->type == AV_OPT_TYPE_STRING && !ExpressionWork(value)) {
    SetError(AVBased::kErrBadSetting,
             Named("refuses " + key + "='" + value + "': while() can repeat without end, and effects take only expressions that finish"),
             __LINE__, kUnit);
    return false;
  }
  AVFilterGraph* probe = avfilter_graph_alloc();
  if (!probe) {
    SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
    return false;
  }
  AVFilterContext* ctx = avfilter_graph_alloc_filter(probe, filter_, "probe");
  // The value is first set by itself, so that its own error code is there for Refusal to explain.
  const int set = ctx ? av_opt_set(ctx->priv, name, value, 0) : AVERROR(ENOMEM);
  bool ok = set >= 0;
  if (ok) {
    AVDictionary* opts = nullptr;
    // The options accepted earlier go in too, so the filter judges the combination. The new value
    // is set last and replaces an earlier one under the same name.
    for (const auto& [k, v] : options_) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    av_dict_set(&opts, name, value, 0);
    ok = avfilter_init_dict(ctx, &opts) >= 0;  // expressions are parsed here
    av_dict_free(&opts);
  }
  // This frees ctx along with the graph. option stays usable below because it points into the
  // filter's own option table, not into the instance.
  avfilter_graph_free(&probe);
  if (!ok) {
    SetError(AVBased::kErrBadSetting, Named(Refusal(*option, value, set)), __LINE__, kUnit);
    return false;
  }
  options_[key] = value;
  // This also sets graph_ to null, which makes the next Run call Build.
  avfilter_graph_free(&graph_);  // rebuilt with the new option
  return true;
}

std::string FilterEffect::Named(const std::string& text) const {
  return std::string("Effect '") + filter_->name + "' " + text;
}

// Terms of expressions one frame of `in` evaluates (see ExpressionWork):
// geq evaluates one expression a pixel of each plane, the lut filters
// theirs once for every value of a component, the others a few times.
double FilterEffect::ExpressionWorkPerFrame(const PlaneView& in) const {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ToAVPixelFormat(in.code));
  const std::string name = filter_->name;
  double most = 0, sum = 0;
  for (const auto& [k, v] : options_) {
    const AVOption* option = FindEffectOption(filter_, k.c_str());
    if (!option || option->type != AV_OPT_TYPE_STRING) continue;
    // SetParameter has already refused while(), so the fallback of 0 is not reached for a stored
    // option.
    const double work = ExpressionWork(v).value_or(0);
    most = std::max(most, work);
    sum += work;
  }
  if (name == "geq") {
    // Planes are counted once each, however many components share one, and chroma planes at their
    // reduced size, rounded up. A 1920x1080 picture in 4:2:0 has 2073600 + 2 * 518400 = 3110400
    // pixels, so an expression of 86 terms is within the limit and one of 87 is over it.
    double pixels = 0;
    for (int plane = 0; desc && plane < 4; ++plane) {
      bool present = false;
      for (int c = 0; c < desc->nb_components; ++c) present = present || desc->comp[c].plane == plane;
      if (!present) continue;
      const bool chroma = plane == 1 || plane == 2;
      pixels += static_cast<double>(chroma ? AV_CEIL_RSHIFT(in.width, desc->log2_chroma_w) : in.width) *
                (chroma ? AV_CEIL_RSHIFT(in.height, desc->log2_chroma_h) : in.height);
    }
    // The costliest expression is charged for each plane, so the figure errs on the high side when
    // the planes' expressions differ.
    return most * pixels;
  }
  // The prefix covers lut, lutrgb and lutyuv. At 8 bits a component has 256 values, so expressions
  // of 12 terms in total count 3072.
  if (name.compare(0, 3, "lut") == 0) return sum * std::ldexp(1.0, desc ? desc->comp[0].depth : 8);
  return sum * 16;
}
// Chains buffer, effect, scale, format and buffersink. scale and format bring the result back to
// the input's size and pixel format after filters such as crop, pad or transpose; ApplyInPlace
// relies on this. A failed build leaves graph_ null, so the next frame tries again.
bool FilterEffect::Build(const PlaneView& in) {
  avfilter_graph_free(&graph_);
  source_ = sink_ = nullptr;
  const double work = ExpressionWorkPerFrame(in);
  if (work > kMaxExpressionWorkPerFrame) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "would evaluate about %.2g expression terms a frame of %dx%d pixels, more than the %.2g allowed",
                  work, in.width, in.height, kMaxExpressionWorkPerFrame);
    SetError(AVBased::kErrBadSetting, Named(text), __LINE__, kUnit);
    return false;
  }
  graph_ = avfilter_graph_alloc();
  if (!graph_) return false;
  // The thread count has to be set before filters are added to the graph.
  graph_->nb_threads = 1;
  const AVPixelFormat format = ToAVPixelFormat(in.code);
  // The time base of 1/1000 makes a timestamp a count of milliseconds, which is what Run puts in
  // pts.
  const std::string src_args = "video_size=" + std::to_string(in.width) + "x" + std::to_string(in.height) +
                               ":pix_fmt=" + std::to_string(static_cast<int>(format)) + ":time_base=1/1000:pixel_aspect=1/1";
  AVFilterContext* effect = avfilter_graph_alloc_filter(graph_, filter_, "effect");
  AVFilterContext* scale = nullptr;
  AVFilterContext* fmt = nullptr;
  AVDictionary* opts = nullptr;
  // Passing options as a dictionary and not as one string means that ':' or ',' inside an
  // expression needs no escaping.
  for (const auto& [k, v] : options_) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  const std::string size = "w=" + std::to_string(in.width) + ":h=" + std::to_string(in.height);
  // The order matters: && stops at the first failure, so no step uses a context that was not made,
  // and the graph is configured only once all links exist.
  bool ok = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", src_args.c_str(), nullptr, graph_) >= 0 &&
            effect && avfilter_init_dict(effect, &opts) >= 0 &&
            avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "size", size.c_str(), nullptr, graph_) >= 0 &&
            avfilter_graph_create_filter(&fmt, avfilter_get_by_name("format"), "fmt", av_get_pix_fmt_name(format), nullptr, graph_) >= 0 &&
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0 &&
            avfilter_link(source_, 0, effect, 0) >= 0 && avfilter_link(effect, 0, scale, 0) >= 0 &&
            avfilter_link(scale, 0, fmt, 0) >= 0 && avfilter_link(fmt, 0, sink_, 0) >= 0 &&
            avfilter_graph_config(graph_, nullptr) >= 0;
  // Needed on success and failure alike, because avfilter_init_dict can leave entries in the
  // dictionary.
  av_dict_free(&opts);
  if (!ok) {
    avfilter_graph_free(&graph_);
    std::string parameters;
    for (const auto& [k, v] : options_) parameters += (parameters.empty() ? "" : ":") + k + "=" + v;
    SetError(AVBased::kErrBadSetting,
             Named("refuses " + (parameters.empty() ? std::string("its defaults") : parameters) + " on pictures of " +
                   std::to_string(in.width) + "x" + std::to_string(in.height) + " (" + av_get_pix_fmt_name(format) + ")"),
             __LINE__, kUnit);
    return false;
  }
  // Run compares these with each frame to decide whether the graph still fits.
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
  // input_ borrows the caller's planes here and takes no reference to their memory.
  for (int p = 0; p < 4; ++p) {
    src->data[p] = in.data[p];
    src->linesize[p] = in.linesize[p];
  }
  src->extended_data = src->data;
  src->pts = ms;
  src->sample_aspect_ratio = AVRational{1, 1};
  // KEEP_REF leaves src with this object for the next frame. As src has no counted buffer set
  // here, libavfilter copies the picture on the way in.
  const int pushed = av_buffersrc_add_frame_flags(source_, src, AV_BUFFERSRC_FLAG_KEEP_REF);
  // Cleared before the result is tested, so that input_ does not keep pointers into the caller's
  // frame on either path.
  for (int p = 0; p < 4; ++p) src->data[p] = nullptr;
  // The sink writes over the frame it is given, so the previous picture has to go first.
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

// Outside the active time the caller gets its own frame back. Otherwise the result is out_, which
// this object owns and overwrites at the next call. Null means failure. The rectangle is not used:
// the whole picture is filtered.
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
  // Each side has its own line sizes, so the two pictures may be padded differently.
  av_image_copy(dst.data, dst.linesize, const_cast<const uint8_t**>(o->data), o->linesize,
                static_cast<AVPixelFormat>(o->format), o->width, o->height);
  out_.Clear();
  return true;
}

}  // namespace vorel
