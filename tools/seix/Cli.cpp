#include "tools/seix/Cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace seix {

namespace {

const OptionDef* FindLong(const CommandDef& def, const std::string& name) {
  for (const OptionDef& o : def.options)
    if (name == o.name) return &o;
  return nullptr;
}

const OptionDef* FindShort(const CommandDef& def, char c) {
  for (const OptionDef& o : def.options)
    if (o.short_name != 0 && o.short_name == c) return &o;
  return nullptr;
}

}  // namespace

bool ParseInt(const std::string& text, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second.back();
}

const std::vector<std::string>& Args::All(const std::string& name) const {
  static const std::vector<std::string> none;
  auto it = values_.find(name);
  return it == values_.end() ? none : it->second;
}

long long Args::GetInt(const std::string& name, long long fallback) const {
  if (!Has(name)) return fallback;
  long long v = 0;
  if (!ParseInt(Get(name), &v)) throw UsageError{"--" + name + " wants an integer, not '" + Get(name) + "'"};
  return v;
}

double Args::GetNumber(const std::string& name, double fallback) const {
  if (!Has(name)) return fallback;
  double v = 0;
  if (!ParseNumber(Get(name), &v)) throw UsageError{"--" + name + " wants a number, not '" + Get(name) + "'"};
  return v;
}

Args Parse(const CommandDef& def, int argc, char** argv) {
  Args args;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_done || a == "-" || a.size() < 2 || a[0] != '-') {
      args.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    const OptionDef* o = nullptr;
    std::string value;
    bool has_inline = false;
    if (a[1] == '-') {
      std::string name = a.substr(2);
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        has_inline = true;
      }
      o = FindLong(def, name);
      if (o == nullptr) throw UsageError{"unknown option --" + name + " (see seix " + def.name + " --help)"};
    } else {
      o = FindShort(def, a[1]);
      if (o == nullptr) throw UsageError{"unknown option " + a.substr(0, 2) + " (see seix " + def.name + " --help)"};
      if (a.size() > 2) {
        value = a.substr(2);
        has_inline = true;
      }
    }
    if (o->argument == nullptr) {
      if (has_inline) throw UsageError{std::string("--") + o->name + " takes no value"};
      args.values_[o->name].push_back("");
      continue;
    }
    if (!has_inline) {
      if (i + 1 >= argc) throw UsageError{std::string("--") + o->name + " needs a value (" + o->argument + ")"};
      value = argv[++i];
    }
    args.values_[o->name].push_back(value);
  }
  return args;
}

std::string HelpText(const CommandDef& def) {
  std::string out = std::string("Usage: seix ") + def.name + " " + def.usage + "\n\n" + def.summary + "\n";
  if (def.details[0] != '\0') out += std::string("\n") + def.details + "\n";
  if (!def.options.empty()) out += "\nOptions:\n";
  for (const OptionDef& o : def.options) {
    std::string left = "  ";
    left += o.short_name != 0 ? std::string("-") + o.short_name + ", " : std::string("    ");
    left += std::string("--") + o.name;
    if (o.argument != nullptr) left += std::string(" ") + o.argument;
    if (left.size() < 30) left.resize(30, ' ');
    else left += "\n" + std::string(30, ' ');
    out += left + o.help + "\n";
  }
  return out;
}

}  // namespace seix
