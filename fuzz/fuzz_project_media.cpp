// A project and one media file from arbitrary bytes, played the way the
// seix tool plays them: the module loads the project through the real
// FFmpeg host, then its source is read to the end. The bytes before the
// first NUL are the project; those after it are the file it may name as
// "m" (as an item, a watermark or replacement sound).
// Checks beside "nothing crashes or hangs" (a hang is libFuzzer's -timeout):
// every picture delivered is of a size the host decodes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "plugin/SimpleEditImporter.h"
#include "platform/host/HostOptions.h"
#include "platform/host/VorelHost.h"

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 20;
// Reads of one play: media may declare hours, and the first ones are where
// damage shows.
constexpr int kMaxReads = 2000;

AVBased::IAVHost* Host() {
  static AVBased::IAVHost* host =
      CreateVorelHost(("timeout=2000;probesize=65536;analyzeduration=500000;threads=1;maxpixels=" +
                       std::to_string(kMaxPixels)).c_str());
  return host;
}

std::string Folder() {
  static const std::string folder = [] {
    std::string made = "/dev/shm/seix-fuzz-project-" + std::to_string(getpid());
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
    return made;
  }();
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Host() == nullptr) std::abort();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t project_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  const std::string project = Folder() + "/p.seix";
  const std::string media = Folder() + "/m";
  WriteFile(project, data, project_size);
  if (nul != nullptr) WriteFile(media, nul + 1, size - project_size - 1);
  else unlink(media.c_str());

  AVBased::HostPtr<AVBased::IAVImporter> importer(new AVBased::CSimpleEditImporter(Host()));
  if (!importer) return 0;
  if (!importer->Open(project.c_str()) || importer->GetMovieCount() < 1) return 0;
  AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
  if (!source) return 0;
  for (int reads = 0; reads < kMaxReads; ++reads) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    if (!source->Read(&audio, &video, &flags, 0)) break;
    if (video != nullptr) {
      int32_t width = 0, height = 0;
      video->GetSize(&width, &height);
      if (width < 0 || height < 0 || width > vorel::kMaxPictureSide || height > vorel::kMaxPictureSide)
        std::abort();
    }
  }
  return 0;
}
