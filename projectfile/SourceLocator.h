// A media source string taken apart: optional "scheme://" prefix, path, and
// an ordered "?name=value&..." query; and put together again.
#pragma once

#include <string>
#include <vector>

namespace AVBased {

class SourceLocator {
 public:
  explicit SourceLocator(const std::string& source);

  // Sets the first parameter of that name, or appends the pair.
  void SetParam(const std::string& name, const std::string& value);
  void DisableVideoStream();  // vstreamid = -1
  void DisableAudioStream();  // astreamid = -1
  std::string Compose() const;

  std::string scheme;
  std::string path;
  std::vector<std::string> paramNames;
  std::vector<std::string> paramValues;
};

}  // namespace AVBased
