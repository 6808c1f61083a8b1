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
  std::string composed = scheme;
  // A path that itself begins with the mark keeps an empty prefix in front
  // of it, or the composed text would parse to a different path.
  if (!scheme.empty() || FindString(path, kSchemeMark) == 0) composed += kSchemeMark;
  composed += path;
  if (!query.empty()) {
    composed += '?';
    composed += query;
  }
  return composed;
}

}  // namespace AVBased
