// Source locators of arbitrary bytes: composing is idempotent (a composed
// string parsed and composed again comes back unchanged), also after a
// stream was switched off, and the two parameter lists stay paired.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "projectfile/SourceLocator.h"

namespace {

void Check(const AVBased::SourceLocator& locator, const std::string& source) {
  if (locator.paramNames.size() != locator.paramValues.size()) std::abort();
  const std::string composed = locator.Compose();
  const std::string again = AVBased::SourceLocator(composed).Compose();
  if (again != composed) {
    std::fprintf(stderr, "not idempotent: [%s] -> [%s] -> [%s]\n", source.c_str(), composed.c_str(), again.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  AVBased::SourceLocator plain(source);
  Check(plain, source);
  AVBased::SourceLocator no_video(source);
  no_video.DisableVideoStream();
  Check(no_video, source);
  AVBased::SourceLocator no_audio(source);
  no_audio.DisableAudioStream();
  no_audio.DisableVideoStream();
  Check(no_audio, source);
  return 0;
}
