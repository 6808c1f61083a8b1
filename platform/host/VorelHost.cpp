// The host object: opens media sources and creates components.
#include "platform/host/VorelHost.h"

#include <memory>
#include <new>
#include <string>

#include "platform/avbase/HostError.h"
#include "platform/host/Components.h"
#include "platform/host/HostOptions.h"
#include "platform/host/MediaSource.h"
#include "platform/host/OpenAhead.h"
#include "platform/host/SourceRecycler.h"
#include "platform/host/UsableCores.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "vorelhost";

class VorelHost final : public AVBased::IAVHost {
 public:
  explicit VorelHost(const HostOptions& options)
      : options_(options),
        ahead_(options),
        recycler_(std::make_shared<SourceRecycler>(options.background_closing < 0
                                                       ? UsableCores() >= SourceRecycler::kBackgroundCores
                                                       : options.background_closing == 1)) {}

  void Reserved0() override {}
  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  AVBased::IAVSource* OpenMediaSource(const char* path, const char* importer, int32_t* value, int32_t* video_stream,
                                      int32_t* audio_stream, AVBased::MovieInfo** description) override {
    MediaSource* source = nullptr;
    try {
      source = Find(path ? path : "", importer ? importer : "");
    } catch (const std::bad_alloc&) {
      SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, kUnit);
    }
    if (!source) source = MediaSource::Open(options_, path, importer);
    if (!source) return nullptr;
    source->SetHome(recycler_);
    if (value) *value = 0;
    if (video_stream) *video_stream = source->VideoStream();
    if (audio_stream) *audio_stream = source->AudioStream();
    if (description) *description = source->Description();
    return source;
  }
  void Reserved7() override {}
  void Reserved8() override {}
  AVBased::IComponent* CreateComponent(const char* name) override { return vorel::CreateComponent(options_, name); }

  OpenAhead& ahead() { return ahead_; }

  ~VorelHost() = default;

 private:
  // A source prepared for exactly these strings: opened ahead, or kept
  // from an earlier open; null when there is none.
  MediaSource* Find(const std::string& source, const std::string& importer) {
    if (MediaSource* s = ahead_.Take(source, importer)) return s;
    return recycler_->Take(source, importer);
  }

  HostOptions options_;
  OpenAhead ahead_;
  std::shared_ptr<SourceRecycler> recycler_;
};

}  // namespace
}  // namespace vorel

VORELHOST_API AVBased::IAVHost* CreateVorelHost(const char* options) {
  vorel::HostOptions parsed;
  std::string error;
  if (!vorel::ParseHostOptions(options, &parsed, &error)) {
    vorel::SetError(AVBased::kErrBadSetting, error, __LINE__, vorel::kUnit);
    return nullptr;
  }
  // FFmpeg's log is process-wide; the last host made sets it.
  av_log_set_level(parsed.log_level);
  try {
    return std::make_unique<vorel::VorelHost>(parsed).release();
  } catch (const std::bad_alloc&) {
    vorel::SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, vorel::kUnit);
    return nullptr;
  }
}

VORELHOST_API void VorelHostOpenAhead(AVBased::IAVHost* host, const char* source, const char* importer,
                                      int32_t position_ms) {
  if (!host || !source) return;
  try {
    static_cast<vorel::VorelHost*>(host)->ahead().Request(source, importer ? importer : "", position_ms);
  } catch (const std::exception&) {
    // Opening ahead is only an optimisation: without it the source opens when asked.
  }
}

VORELHOST_API void ReleaseVorelHost(AVBased::IAVHost* host) {
  std::unique_ptr<vorel::VorelHost> owned(static_cast<vorel::VorelHost*>(host));
}
