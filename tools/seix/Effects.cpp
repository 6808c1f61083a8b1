// seix effects [NAME]: the effects the host offers, and each one's
// parameters as the filter's own option table gives them.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "tools/seix/Commands.h"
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

std::string Number(double v) {
  char text[32];
  if (v >= 9.2e18) return "max";
  if (v <= -9.2e18) return "min";
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

bool Numeric(AVOptionType type) {
  return type == AV_OPT_TYPE_INT || type == AV_OPT_TYPE_INT64 || type == AV_OPT_TYPE_UINT64 ||
         type == AV_OPT_TYPE_DOUBLE || type == AV_OPT_TYPE_FLOAT || type == AV_OPT_TYPE_BOOL ||
         type == AV_OPT_TYPE_FLAGS || type == AV_OPT_TYPE_DURATION;
}

// The option's default as its table gives it.
std::string DefaultOf(const AVOption& o, const AVClass* cls) {
  switch (o.type) {
    case AV_OPT_TYPE_STRING:
    case AV_OPT_TYPE_COLOR:
    case AV_OPT_TYPE_IMAGE_SIZE:
    case AV_OPT_TYPE_VIDEO_RATE:
      return o.default_val.str != nullptr ? std::string("'") + o.default_val.str + "'" : "none";
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
      return Number(o.default_val.dbl);
    case AV_OPT_TYPE_RATIONAL:
      return Number(o.default_val.q.num) + "/" + Number(o.default_val.q.den);
    case AV_OPT_TYPE_BOOL:
      return o.default_val.i64 < 0 ? "auto" : o.default_val.i64 ? "1" : "0";
    default:
      if (o.unit != nullptr) {
        const AVClass* c = cls;
        for (const AVOption* k = av_opt_next(&c, nullptr); k != nullptr; k = av_opt_next(&c, k))
          if (k->type == AV_OPT_TYPE_CONST && k->unit != nullptr && std::string(k->unit) == o.unit &&
              k->default_val.i64 == o.default_val.i64)
            return k->name;
      }
      return Number(static_cast<double>(o.default_val.i64));
  }
}

int ListEffects() {
  for (const std::string& name : OfferedEffects()) {
    const AVFilter* f = avfilter_get_by_name(name.c_str());
    std::printf("%-18s %s\n", name.c_str(), f != nullptr && f->description != nullptr ? f->description : "");
  }
  std::printf("\nseix effects NAME lists an effect's parameters. Effects are given as\n"
              "--effect NAME[@START[,DURATION]][:PARAM=VALUE...].\n");
  return 0;
}

int DescribeEffect(const std::string& name) {
  bool offered = false;
  for (const std::string& n : OfferedEffects()) offered = offered || n == name;
  if (!offered) throw UsageError{"the host offers no effect '" + name + "'" + EffectNameHint(name) + "; seix effects lists them"};
  const AVFilter* f = avfilter_get_by_name(name.c_str());
  std::printf("%s: %s\n\n", name.c_str(), f->description != nullptr ? f->description : "");
  std::printf("  %-22s %-10s %-24s %s\n", "parameter", "type", "range (default)", "meaning");
  std::printf("  %-22s %-10s %-24s %s\n", "duration", "integer", "-2..max (-1)",
              "ms the effect stays on from its start; -1, -2 = to the item's end");
  const AVClass* cls = f->priv_class;
  if (cls == nullptr) return 0;
  // Options that share one setting (boxblur's luma_radius and lr) are
  // shown as one, their names together.
  std::map<int, std::string> names_at;
  for (const AVOption* o = av_opt_next(&cls, nullptr); o != nullptr; o = av_opt_next(&cls, o))
    if (o->type != AV_OPT_TYPE_CONST) names_at[o->offset] += (names_at[o->offset].empty() ? "" : ", ") + std::string(o->name);
  std::map<int, bool> shown;
  for (const AVOption* o = av_opt_next(&cls, nullptr); o != nullptr; o = av_opt_next(&cls, o)) {
    if (o->type == AV_OPT_TYPE_CONST || shown[o->offset]) continue;
    shown[o->offset] = true;
    std::string range = Numeric(o->type) && o->type != AV_OPT_TYPE_FLAGS ? Number(o->min) + ".." + Number(o->max) + " " : "";
    range += "(" + DefaultOf(*o, cls) + ")";
    std::printf("  %-22s %-10s %-24s %s\n", names_at[o->offset].c_str(), TypeName(o->type), range.c_str(),
                o->help != nullptr ? o->help : "");
    if (o->unit == nullptr) continue;
    std::string words;
    for (const AVOption* k = av_opt_next(&cls, nullptr); k != nullptr; k = av_opt_next(&cls, k))
      if (k->type == AV_OPT_TYPE_CONST && k->unit != nullptr && std::string(k->unit) == o->unit)
        words += (words.empty() ? "" : " ") + std::string(k->name);
    if (!words.empty()) std::printf("  %-22s %-10s %-24s %s\n", "", "", "", ("names: " + words).c_str());
  }
  return 0;
}

int Run(const Args& args) {
  if (args.positional.empty()) return ListEffects();
  if (args.positional.size() > 1) throw UsageError{"seix effects wants at most one effect name"};
  return DescribeEffect(args.positional[0]);
}

}  // namespace

Command EffectsCommand() {
  return {{"effects", "[NAME]", "List the effects the host offers, or one effect's parameters.",
           "Without NAME: every effect with what it does. With NAME: each parameter with its\n"
           "type, range, default and meaning, from the filter's own option table; the values\n"
           "a parameter takes by name are listed under it. Text parameters of effects such\n"
           "as geq, lut and hue are expressions; while() is refused in them, since it can\n"
           "repeat without end.",
           {}},
          Run};
}

}  // namespace seix
