#include "tools/serve/EffectList.h"

#include <set>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "plugin/HostPtr.h"
#include "tools/seix/Session.h"

namespace seix::serve {

namespace {

const char* TypeName(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_INT: case AV_OPT_TYPE_INT64: case AV_OPT_TYPE_UINT64: return "integer";
    case AV_OPT_TYPE_DOUBLE: case AV_OPT_TYPE_FLOAT: case AV_OPT_TYPE_RATIONAL: return "number";
    case AV_OPT_TYPE_BOOL: return "boolean";
    case AV_OPT_TYPE_COLOR: return "color";
    case AV_OPT_TYPE_FLAGS: return "flags";
    default: return "text";
  }
}

}  // namespace

nlohmann::json HostEffects(AVBased::IAVHost* host) {
  // The effects are named after libavfilter's filters; those the host
  // offers are the ones it makes a component for.
  nlohmann::json list = nlohmann::json::array();
  void* it = nullptr;
  std::set<std::string> seen;
  while (const AVFilter* f = av_filter_iterate(&it)) {
    if (!seen.insert(f->name).second) continue;
    AVBased::HostPtr<AVBased::IComponent> c(host->CreateComponent(f->name));
    if (!c || c->GetKind() != 2) continue;
    nlohmann::json options = nlohmann::json::array();
    const AVClass* cls = f->priv_class;
    for (const AVOption* o = cls ? av_opt_next(&cls, nullptr) : nullptr; o != nullptr; o = av_opt_next(&cls, o)) {
      if (o->type == AV_OPT_TYPE_CONST) continue;
      nlohmann::json opt{{"name", o->name}, {"type", TypeName(o->type)}, {"help", o->help ? o->help : ""}};
      if (o->type == AV_OPT_TYPE_STRING || o->type == AV_OPT_TYPE_COLOR) opt["default"] = o->default_val.str ? o->default_val.str : "";
      else if (o->type == AV_OPT_TYPE_DOUBLE || o->type == AV_OPT_TYPE_FLOAT) opt["default"] = o->default_val.dbl;
      else if (o->type == AV_OPT_TYPE_INT || o->type == AV_OPT_TYPE_INT64 || o->type == AV_OPT_TYPE_BOOL || o->type == AV_OPT_TYPE_FLAGS) opt["default"] = o->default_val.i64;
      if (o->type == AV_OPT_TYPE_INT || o->type == AV_OPT_TYPE_DOUBLE || o->type == AV_OPT_TYPE_FLOAT || o->type == AV_OPT_TYPE_INT64) {
        opt["min"] = o->min;
        opt["max"] = o->max;
      }
      options.push_back(opt);
    }
    list.push_back({{"name", f->name}, {"description", f->description ? f->description : ""}, {"options", options}});
  }
  ClearThreadError();  // the names refused leave their reason behind
  return list;
}

}  // namespace seix::serve
