/*
 * Turns the words after a subcommand's name into an Args, and the same option table into help
 * text. Parse matches each word against the CommandDef, files values under the long option name
 * and throws UsageError at the first word it cannot place. Values stay text at that stage; GetInt,
 * GetNumber, TimeArgument and FrameRateArgument convert them later, when a command asks, and raise
 * the same UsageError. The Args accessors rely on Parse never leaving an empty list behind a name.
 */
#include "tools/seix/Cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "tools/seix/KnownNames.h"

namespace seix {

namespace {

const OptionDef* FindLong(const CommandDef& def, const std::string& name) {
  for (const OptionDef& o : def.options)
    if (name == o.name) return &o;
  return nullptr;
}

// The test against 0 keeps options without a short letter from matching, even if `c` is itself 0.
const OptionDef* FindShort(const CommandDef& def, char c) {
  for (const OptionDef& o : def.options)
    if (o.short_name != 0 && o.short_name == c) return &o;
  return nullptr;
}

// " (see seix NAME --help)", or "; did you mean --X?" when a long option
// is one typo away from `name`.
std::string Hint(const CommandDef& def, const std::string& name) {
  std::vector<std::string> names;
  for (const OptionDef& o : def.options) names.push_back(o.name);
  const std::string near = NearestName(name, names);
  if (!near.empty()) return "; did you mean --" + near + "?";
  return std::string(" (see seix ") + def.name + " --help)";
}

}  // namespace

bool ParseInt(const std::string& text, long long* value) {
  if (text.empty()) return false;
  // strtoll only ever sets errno, so it is cleared first; afterwards it tells a value outside long
  // long. "12x" leaves `end` on the 'x' and is refused. `*value` is written on success alone.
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
  // strtod also reads "inf" and "nan", which isfinite refuses; 1e999 is already refused through
  // errno.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

int32_t TimeArgument(const std::string& text, const std::string& option, const std::string& what) {
  const std::optional<int32_t> ms = ParseTimeMs(text);
  if (!ms)
    throw UsageError{"--" + option + ": " + (what.empty() ? "" : what + " ") + "'" + text + "' is not a time (" +
                     kTimeForms + ")"};
  return *ms;
}

FrameRate FrameRateArgument(const std::string& text, const std::string& option) {
  if (const std::optional<FrameRate> rate = ParseFrameRate(text)) return *rate;
  AVRational named{0, 1};
  // Only text that starts with a letter goes on to libav, whose parser would also take numeric
  // forms that ParseFrameRate has just turned down. "ntsc" becomes 30000/1001.
  const bool is_name = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0]));
  if (is_name && av_parse_video_rate(&named, text.c_str()) >= 0 && named.num > 0 && named.den > 0)
    return FrameRate{named.num, named.den};
  throw UsageError{"--" + option + " wants a frame rate such as 25, 29.97 or 30000/1001, not '" + text + "'"};
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  // back() needs a non-empty list. Parse creates an entry only by pushing a value into it, an
  // empty string for a flag.
  return it == values_.end() ? fallback : it->second.back();
}

const std::vector<std::string>& Args::All(const std::string& name) const {
  // The static list gives an absent option something to refer to after the call returns, so
  // callers can loop over All without asking Has.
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
      // Splitting at the first '=' leaves later ones in the value: "--effect=blur:r=2" gives
      // "effect" and "blur:r=2". "--trim=" has an inline value, the empty string, and does not
      // take the next word.
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        has_inline = true;
      }
      o = FindLong(def, name);
      if (o == nullptr) throw UsageError{"unknown option --" + name + Hint(def, name)};
    } else {
      // "-trim": a long option with one dash, which would otherwise read
      // as a short option with a value ("-output" as -o "utput").
      const std::string word = a.substr(1, a.find('=') - 1);
      // In "-trim=1:2" the '=' is at 5, so four characters, "trim", were taken; without '=' the
      // count is huge and substr stops at the end. A known short letter skips the guess at a typo,
      // so "-oout" still means -o with "out".
      if (word.size() > 1) {
        if (FindLong(def, word) != nullptr)
          throw UsageError{"unknown option " + a + "; did you mean --" + a.substr(1) + "? (long options take two dashes)"};
        if (FindShort(def, a[1]) == nullptr) {
          std::vector<std::string> names;
          for (const OptionDef& known : def.options) names.push_back(known.name);
          const std::string near = NearestName(word, names);
          if (!near.empty()) throw UsageError{"unknown option " + a + "; did you mean --" + near + "?"};
        }
      }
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
      // The next word is taken whatever it looks like, so "--item -1" passes -1 instead of reading
      // it as an option.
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
    // Help starts at column 30. "  -y, --overwrite" has 17 characters and is padded; "
    // --replace-audio-importer NAME" has 35, so its help goes on the next line.
    if (left.size() < 30) left.resize(30, ' ');
    else left += "\n" + std::string(30, ' ');
    out += left + o.help + "\n";
  }
  return out;
}

}  // namespace seix
