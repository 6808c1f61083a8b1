// The effects the host offers and each one's parameters, as the filter's
// own option table gives them: what `seix effects` prints and what the
// page's effect picker offers, from one reading of the table.
#pragma once

#include <string>
#include <vector>

namespace seix {

struct EffectParameter {
  std::vector<std::string> names;  // the options that share one setting (boxblur's luma_radius and lr)
  std::string type;                // "integer", "number", "text", "colour", ...
  std::string range;               // "0..100" for numbers, "" otherwise
  std::string fallback;            // the default as the table gives it: 0.5, 'text', none, a value's name
  std::string meaning;             // the filter's help text
  std::vector<std::string> words;  // the values it takes by name
};

struct EffectDescription {
  std::string name;
  std::string description;
  std::vector<EffectParameter> parameters;  // in the table's order
};

// Every offered effect with its description (parameters left empty), in
// the host's order.
std::vector<EffectDescription> OfferedEffectList();

// Effect `name` with its parameters; false when the host does not offer it.
bool DescribeOfferedEffect(const std::string& name, EffectDescription* out);

}  // namespace seix
