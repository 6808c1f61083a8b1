// Command-line parsing: each subcommand declares its options once, and the
// same table drives parsing and the help text, so the help can never omit
// an option the parser accepts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/seix/TimeText.h"

namespace seix {

struct OptionDef {
  const char* name;      // long name without "--"
  char short_name;       // 0 = none
  const char* argument;  // null = a flag without a value
  const char* help;
};

struct CommandDef {
  const char* name;
  const char* usage;    // after "seix NAME "
  const char* summary;  // one line
  const char* details;  // may be empty
  std::vector<OptionDef> options;
};

// The parsed command line of one subcommand. A repeated option keeps every
// value in order.
class Args {
 public:
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The last value given, or `fallback`.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& All(const std::string& name) const;
  // Integer/number values, checked: a malformed one raises a UsageError.
  long long GetInt(const std::string& name, long long fallback) const;
  double GetNumber(const std::string& name, double fallback) const;

  std::vector<std::string> positional;

 private:
  friend Args Parse(const CommandDef& def, int argc, char** argv);
  std::map<std::string, std::vector<std::string>> values_;
};

// Raised for a malformed command line; the message names the option.
struct UsageError {
  std::string message;
};

// Parses argv[0..argc) (without the program and command names). "--" ends
// the options; "-" alone is a positional argument.
Args Parse(const CommandDef& def, int argc, char** argv);

std::string HelpText(const CommandDef& def);

// Strict conversions shared by every command.
bool ParseInt(const std::string& text, long long* value);
bool ParseNumber(const std::string& text, double* value);

// `text`, the value of --`option` (or a part of it named by `what`), as a
// time in ms by the rule of TimeText.h; UsageError that states the rule.
int32_t TimeArgument(const std::string& text, const std::string& option, const std::string& what = "");
// `text` as a frame rate: "25", "29.97", "30000/1001" (TimeText.h), or one of
// libav's names ("ntsc", "pal", "film"); UsageError otherwise.
FrameRate FrameRateArgument(const std::string& text, const std::string& option);

}  // namespace seix
