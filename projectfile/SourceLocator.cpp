#include "projectfile/SourceLocator.h"

#include "dependency/VorelBased/sysutils.h"

namespace AVBased {

namespace {
constexpr char kSchemeMark[] = "://";
constexpr char kVideoStreamParam[] = "vstreamid";
constexpr char kAudioStreamParam[] = "astreamid";
constexpr int32_t kNoStream = -1;
}  // namespace

SourceLocator::SourceLocator(const std::string& text) {
  // A source string is a C string: it ends at its first NUL.
  const std::string source(text.c_str());
  std::string rest = source;
  const int32_t mark = FindString(source, kSchemeMark);
  if (mark != -1) {
    scheme = LeftString(source, static_cast<uint32_t>(mark));
    rest = MidString(source, static_cast<uint32_t>(mark) + 3);
  }
  const int32_t query = FindString(rest, "?");
  if (query == -1) {
    path = rest;
    return;
  }
  path = LeftString(rest, static_cast<uint32_t>(query));
  for (const std::string& piece : SplitString(MidString(rest, static_cast<uint32_t>(query) + 1), "&")) {
    std::vector<std::string> parts = SplitString(piece, "=");
    paramNames.push_back(parts.empty() ? std::string() : std::move(parts[0]));
    paramValues.push_back(parts.size() < 2 ? std::string() : std::move(parts[1]));
  }
}

void SourceLocator::SetParam(const std::string& name, const std::string& value) {
  for (size_t i = 0; i < paramNames.size(); ++i) {
    if (paramNames[i] == name) {
      paramValues[i] = value;
      return;
    }
  }
  paramNames.push_back(name);
  paramValues.push_back(value);
}

void SourceLocator::DisableVideoStream() { SetParam(kVideoStreamParam, IntToString(kNoStream)); }

void SourceLocator::DisableAudioStream() { SetParam(kAudioStreamParam, IntToString(kNoStream)); }

std::string SourceLocator::Compose() const {
  std::string query;
  for (size_t i = 0; i < paramNames.size(); ++i) {
    if (paramNames[i].empty() || paramValues[i].empty()) continue;
    if (!query.empty()) query += '&';
    query += paramNames[i];
    query += '=';
    query += paramValues[i];
  }
  std::string rest = path;
  if (!query.empty()) {
    rest += '?';
    rest += query;
  }
  // With an empty prefix the mark is written only when the rest holds one
  // itself, as after a source that began with the mark: otherwise the
  // composed text would parse to another prefix and path.
  std::string composed = scheme;
  if (!scheme.empty() || FindString(rest, kSchemeMark) != -1) composed += kSchemeMark;
  composed += rest;
  return composed;
}

}  // namespace AVBased
