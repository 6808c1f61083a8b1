/*
 * Turns libavfilter's option tables into plain records of names, types, ranges, defaults and help
 * text. OfferedEffects decides which effects exist here and in what order, and the filter registry
 * only supplies their details. The list form stops at descriptions, while the single-effect form
 * also walks the filter's options and builds one parameter per setting, using the small formatting
 * helpers. Nothing is kept between calls.
 */
#include "tools/seix/EffectTable.h"

#include <cstdint>
#include <cstdio>
#include <map>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "tools/seix/EffectCheck.h"

namespace seix {

namespace {

const char* TypeName(AVOptionType type) {
  switch (type) {
    case AV_OPT_TYPE_FLAGS: return "flags";
    case AV_OPT_TYPE_INT: return "integer";
    case AV_OPT_TYPE_INT64: return "integer";
    case AV_OPT_TYPE_UINT64: return "integer";
    case AV_OPT_TYPE_DOUBLE: return "number";
    case AV_OPT_TYPE_FLOAT: return "number";
    case AV_OPT_TYPE_STRING: return "text";
    case AV_OPT_TYPE_RATIONAL: return "ratio";
    case AV_OPT_TYPE_IMAGE_SIZE: return "size";
    case AV_OPT_TYPE_PIXEL_FMT: return "pixel format";
    case AV_OPT_TYPE_SAMPLE_FMT: return "sample format";
    case AV_OPT_TYPE_VIDEO_RATE: return "frame rate";
    case AV_OPT_TYPE_DURATION: return "duration";
    case AV_OPT_TYPE_COLOR: return "colour";
    case AV_OPT_TYPE_BOOL: return "boolean";
    default: return "value";
  }
}

// Limits near the ends of the 64-bit range, and floating limits beyond them, print as a word. Ten
// significant digits keep a 32-bit limit such as 2147483647 whole instead of in exponent form.
std::string Number(double v) {
  char text[32];
  if (v >= 9.2e18) return "max";
  if (v <= -9.2e18) return "min";
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// Types left out here, flags and ratios among them, keep an empty range in the description.
bool Numeric(AVOptionType type) {
  return type == AV_OPT_TYPE_INT || type == AV_OPT_TYPE_INT64 || type == AV_OPT_TYPE_UINT64 ||
         type == AV_OPT_TYPE_DOUBLE || type == AV_OPT_TYPE_FLOAT || type == AV_OPT_TYPE_BOOL ||
         type == AV_OPT_TYPE_DURATION;
}

// A named value belongs to an option when both carry the same unit text; an option without a unit
// matches none.
bool SameUnit(const AVOption& constant, const AVOption& option) {
  return constant.type == AV_OPT_TYPE_CONST && constant.unit != nullptr && option.unit != nullptr &&
         std::string(constant.unit) == option.unit;
}

// The option's default as its table gives it.
std::string DefaultOf(const AVOption& o, const AVClass* cls) {
  switch (o.type) {
    case AV_OPT_TYPE_STRING:
    case AV_OPT_TYPE_COLOR:
    case AV_OPT_TYPE_IMAGE_SIZE:
    case AV_OPT_TYPE_VIDEO_RATE:
      // The quotes keep a default text apart from the bare none, which stands for a null pointer.
      return o.default_val.str != nullptr ? std::string("'") + o.default_val.str + "'" : "none";
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
      return Number(o.default_val.dbl);
    case AV_OPT_TYPE_RATIONAL:
      return Number(o.default_val.q.num) + "/" + Number(o.default_val.q.den);
    case AV_OPT_TYPE_BOOL:
      return o.default_val.i64 < 0 ? "auto" : o.default_val.i64 ? "1" : "0";
    default:
      // An option with a unit shows the name of the first constant equal to its default; when none
      // matches, the number is printed.
      if (o.unit != nullptr) {
        const AVClass* c = cls;
        for (const AVOption* k = av_opt_next(&c, nullptr); k != nullptr; k = av_opt_next(&c, k))
          if (SameUnit(*k, o) && k->default_val.i64 == o.default_val.i64) return k->name;
      }
      return Number(static_cast<double>(o.default_val.i64));
  }
}

std::string DescriptionOf(const std::string& name) {
  const AVFilter* f = avfilter_get_by_name(name.c_str());
  return f != nullptr && f->description != nullptr ? f->description : "";
}

}  // namespace

std::vector<EffectDescription> OfferedEffectList() {
  std::vector<EffectDescription> list;
  for (const std::string& name : OfferedEffects()) list.push_back({name, DescriptionOf(name), {}});
  return list;
}

// Returns false before writing to `out`, so a refused name leaves the caller's record as it was.
bool DescribeOfferedEffect(const std::string& name, EffectDescription* out) {
  bool offered = false;
  for (const std::string& n : OfferedEffects()) offered = offered || n == name;
  if (!offered) return false;
  *out = {name, DescriptionOf(name), {}};
  const AVFilter* f = avfilter_get_by_name(name.c_str());
  const AVClass* cls = f != nullptr ? f->priv_class : nullptr;
  // A filter without an option class is still an offered effect, just one with no parameters.
  if (cls == nullptr) return true;
  // Options that share one setting (one offset) are one parameter.
  std::map<int, size_t> at_offset;
  for (const AVOption* o = av_opt_next(&cls, nullptr); o != nullptr; o = av_opt_next(&cls, o)) {
    if (o->type == AV_OPT_TYPE_CONST) continue;
    const auto known = at_offset.find(o->offset);
    // Only the name is added for a later alias: type, range, default and help stay those of the
    // option met first.
    if (known != at_offset.end()) {
      out->parameters[known->second].names.emplace_back(o->name);
      continue;
    }
    // The size before the push is the index the new parameter will get; an index stays valid when
    // the vector grows.
    at_offset[o->offset] = out->parameters.size();
    EffectParameter p;
    p.names.emplace_back(o->name);
    p.type = TypeName(o->type);
    if (Numeric(o->type)) p.range = Number(o->min) + ".." + Number(o->max);
    p.fallback = DefaultOf(*o, cls);
    p.meaning = o->help != nullptr ? o->help : "";
    if (o->unit != nullptr) {
      const AVClass* c = cls;
      for (const AVOption* k = av_opt_next(&c, nullptr); k != nullptr; k = av_opt_next(&c, k))
        if (SameUnit(*k, *o)) p.words.emplace_back(k->name);
    }
    out->parameters.push_back(std::move(p));
  }
  return true;
}

}  // namespace seix
