/*
 * Reads the host's settings from one string of key=value pairs separated by semicolons, and
 * answers which protocols and demuxers those settings allow. ParseHostOptions starts from the
 * defaults and applies the pairs from left to right, so a repeated key takes its last value. It
 * stops at the first bad pair with a message, and the pairs before that one stay applied.
 */
#include "platform/host/HostOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vorel {
namespace {

// Empty parts are dropped, so "a,,b," gives a and b, and an empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(begin, end - begin);
    if (!part.empty()) parts.push_back(part);
    begin = end + 1;
  }
  return parts;
}

// Both limits are inclusive and the whole text has to be a decimal number: "32k" fails because
// reading stops at the k. On failure *value is left alone.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Compares with plain ASCII ranges, so the result does not depend on the locale, and capitals are
// refused.
bool IsName(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace

// The match is exact, and an empty list allows nothing.
bool HostOptions::AllowsProtocol(const std::string& name) const {
  return std::find(protocols.begin(), protocols.end(), name) != protocols.end();
}

bool HostOptions::AllowsDemuxer(const std::string& name) const {
  return std::find(demuxers.begin(), demuxers.end(), name) != demuxers.end();
}

std::string HostOptions::ProtocolList() const {
  std::string list;
  for (const std::string& p : protocols) {
    if (!list.empty()) list += ',';
    list += p;
  }
  return list;
}

bool ParseHostOptions(const char* text, HostOptions* options, std::string* error) {
  *options = HostOptions();
  if (!text) return true;
  for (const std::string& pair : SplitList(text, ';')) {
    // Only the first '=' divides the pair, so a value may contain more of them. Without one, the
    // whole pair is the key and the value is empty.
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    int64_t number = 0;
    if (key == "protocols" || key == "demuxers") {
      std::vector<std::string> names = SplitList(value, ',');
      for (const std::string& n : names) {
        if (!IsName(n)) {
          *error = "bad name '" + n + "' in host option " + key;
          return false;
        }
      }
      if (key == "protocols") {
        // file is put in front when the list lacks it: "protocols=http" gives file,http, and
        // "protocols=" gives file alone. demuxers gets no such addition, so "demuxers=" leaves an
        // empty list.
        if (std::find(names.begin(), names.end(), "file") == names.end()) names.insert(names.begin(), "file");
        options->protocols = names;
      } else {
        options->demuxers = names;
      }
    } else if (key == "probesize" && ParseNumber(value, 32, int64_t{1} << 40, &number)) {
      options->probesize = number;
    } else if (key == "analyzeduration" && ParseNumber(value, 0, int64_t{1} << 40, &number)) {
      options->analyzeduration = number;
    } else if (key == "maxpixels" && ParseNumber(value, 1, kMaxPixelsCeiling, &number)) {
      options->max_pixels = number;
    } else if (key == "timeout" && ParseNumber(value, 1, 3600000, &number)) {
      // The upper limit of 3600000 keeps the cast to 32 bits from losing anything.
      options->timeout_ms = static_cast<int32_t>(number);
    } else if (key == "threads" && ParseNumber(value, 0, 64, &number)) {
      options->threads = static_cast<int32_t>(number);
    } else if (key == "closing" && (value == "auto" || value == "background" || value == "inline")) {
      options->background_closing = value == "auto" ? -1 : value == "background" ? 1 : 0;
    } else if (key == "relay" && (value == "on" || value == "off")) {
      options->relay = value == "on";
    } else if (key == "log" && (value == "quiet" || value == "error" || value == "warning" || value == "info")) {
      // These are libavutil's own level numbers: AV_LOG_QUIET, AV_LOG_ERROR, AV_LOG_WARNING and
      // AV_LOG_INFO.
      options->log_level = value == "quiet" ? -8 : value == "error" ? 16 : value == "warning" ? 24 : 32;
    } else if (key == "font" && !value.empty()) {
      options->font = value;
    } else {
      *error = "bad host option '" + pair + "'";
      return false;
    }
  }
  return true;
}

}  // namespace vorel
