// seix effects [NAME]: the effects the host offers, and each one's
// parameters as the filter's own option table gives them.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/seix/Commands.h"
#include "tools/seix/EffectCheck.h"
#include "tools/seix/EffectTable.h"

namespace seix {

namespace {

int ListEffects() {
  for (const EffectDescription& e : OfferedEffectList()) std::printf("%-18s %s\n", e.name.c_str(), e.description.c_str());
  std::printf("\nseix effects NAME lists an effect's parameters. Effects are given as\n"
              "--effect NAME[@START[,DURATION]][:PARAM=VALUE...].\n");
  return 0;
}

// The separator goes in front of a word once there is text, so none leads or trails: luma_radius
// and lr with ", " give "luma_radius, lr".
std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
  return text;
}

// The lookup comes before any printing, so an unknown name ends in a usage error with a hint and
// no half-printed table.
int DescribeEffect(const std::string& name) {
  EffectDescription e;
  if (!DescribeOfferedEffect(name, &e))
    throw UsageError{"the host offers no effect '" + name + "'" + EffectNameHint(name) + "; seix effects lists them"};
  std::printf("%s: %s\n\n", e.name.c_str(), e.description.c_str());
  std::printf("  %-22s %-10s %-24s %s\n", "parameter", "type", "range (default)", "meaning");
  // This row is written by hand because duration does not come from the filter's table; it appears
  // for every effect, even one without parameters.
  std::printf("  %-22s %-10s %-24s %s\n", "duration", "integer", "-2..max (-1)",
              "ms the effect stays on from its start; -1, -2 = to the item's end");
  for (const EffectParameter& p : e.parameters) {
    // With range 0..100 and default 5 this gives "0..100 (5)"; without a range only the bracketed
    // default remains.
    const std::string range = (p.range.empty() ? "" : p.range + " ") + "(" + p.fallback + ")";
    std::printf("  %-22s %-10s %-24s %s\n", Joined(p.names, ", ").c_str(), p.type.c_str(), range.c_str(), p.meaning.c_str());
    // The empty columns keep the padding, so the names line up under the meaning.
    if (!p.words.empty()) std::printf("  %-22s %-10s %-24s %s\n", "", "", "", ("names: " + Joined(p.words, " ")).c_str());
  }
  return 0;
}

// No name lists everything and one name describes that effect; a second name is refused rather
// than ignored.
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
