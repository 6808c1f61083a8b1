// A minimal host of the SimpleEditImporter module: the FFmpeg host object
// from libvorelhost, the module loaded with dlopen, and one project played
// from its start to its end. Built from an installed prefix alone:
//
//   c++ -std=c++17 examples/host.cpp $(pkg-config --cflags --libs avbased) -ldl -o host
//   ./host "$(pkg-config --variable=moduledir avbased)/libSimpleEditImporter.so" project.seix
//
// It prints the movie description, then what the play delivered.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "AVBased.h"
#include "VorelHost.h"

namespace {

// The error object's code when Read has passed the last item.
constexpr int32_t kEndOfTimeline = 10021016;

// The calling thread's error, as "message (code N)".
void PrintError(const char* what) {
  AVBased::IVorelException* e = GetVorelException();
  std::fprintf(stderr, "host: %s: %s (code %" PRId32 ")\n", what, e->GetMessage(), e->GetCode());
}

int Play(CreateImporterFn create, AVBased::IAVHost* host, const char* project) {
  AVBased::IAVImporter* importer = create(host);
  if (importer == nullptr) {
    PrintError("CreateImporter");
    return 1;
  }
  // Open answers true even after a failed load: the module's own units
  // ("SimpleEditImporter") leave the reason in the error object. Media the
  // host could not open only make their items unusable.
  GetVorelException()->Clear();
  importer->Open(project);
  int32_t line = 0;
  const char* unit = GetVorelException()->GetSource(&line);
  if (GetVorelException()->GetCode() != 0 && unit != nullptr && std::strcmp(unit, "SimpleEditImporter") == 0) {
    PrintError(project);
    importer->Release();
    return 1;
  }
  const AVBased::MovieInfo* movie = importer->GetMovieInfo(0);
  if (movie == nullptr) {
    PrintError("GetMovieInfo");
    importer->Release();
    return 1;
  }
  for (int32_t i = 0; i < movie->stream_count; ++i) {
    const AVBased::StreamInfo& s = movie->streams[i];
    if (s.kind == 1)
      std::printf("video %" PRId32 "x%" PRId32 " %.3f fps, %.3f s\n", s.width, s.height,
                  static_cast<double>(AVBased::FrameRateRate(s.frame_rate)) / AVBased::FrameRateScale(s.frame_rate),
                  s.duration_seconds);
    else if (s.kind == 2)
      std::printf("audio %" PRId32 " Hz %" PRId32 " channels, %.3f s\n", s.sample_rate, s.channel_count, s.duration_seconds);
  }

  AVBased::IAVSource* source = importer->CreateSource(0, 0, 0);  // the three arguments are reserved
  if (source == nullptr) {
    PrintError("CreateSource");
    importer->Release();
    return 1;
  }
  int64_t pictures = 0, samples = 0;
  int32_t last_time = 0, rate = 0;
  int status = 0;
  for (;;) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    GetVorelException()->Clear();
    if (!source->Read(&audio, &video, &flags, 0)) {
      if (GetVorelException()->GetCode() != kEndOfTimeline) {
        PrintError("Read");
        status = 1;
      }
      break;
    }
    // The frames stay the source's until the next Read.
    if (video != nullptr) {
      ++pictures;
      last_time = video->GetTime();
    }
    if (audio != nullptr) {
      samples += audio->GetSampleCount();
      rate = audio->GetSampleRate();
    }
  }
  std::printf("played %" PRId64 " pictures (the last at %" PRId32 " ms) and %.3f s of sound\n", pictures, last_time,
              rate > 0 ? static_cast<double>(samples) / rate : 0.0);
  source->Release();
  importer->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host MODULE PROJECT\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "host: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<CreateImporterFn>(dlsym(module, "CreateImporter"));
  if (create == nullptr) {
    std::fprintf(stderr, "host: %s exports no CreateImporter\n", argv[1]);
    return 1;
  }
  AVBased::IAVHost* host = CreateVorelHost(nullptr);
  if (host == nullptr) {
    PrintError("CreateVorelHost");
    return 1;
  }
  const int status = Play(create, host, argv[2]);
  // Every source and component the host made is released by now.
  ReleaseVorelHost(host);
  return status;
}
