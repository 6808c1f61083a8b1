// The host object: opens media sources and creates components.
#include "platform/host/VorelHost.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/avbase/HostError.h"
#include "platform/host/Components.h"
#include "platform/host/FilterEffect.h"
#include "platform/host/HostOptions.h"
#include "platform/host/MediaSource.h"
#include "platform/host/OpenAhead.h"
#include "platform/host/PlayPlan.h"
#include "platform/host/SourceRecycler.h"
#include "platform/host/UsableCores.h"
#include "plugin/ErrorCodes.h"

extern "C" {
#include <libavutil/log.h>
}

namespace vorel {
namespace {

constexpr const char kUnit[] = "vorelhost";

// An open tries in turn the plan's source for the strings, one opened ahead or kept after release,
// then a fresh MediaSource::Open. The exported functions below cast their IAVHost back to this
// class, so each needs a pointer that came from CreateVorelHost.
class VorelHost final : public AVBased::IAVHost {
 public:
  // A negative background_closing leaves the choice to the core count: with -1 the recycler gets
  // true when UsableCores() reaches kBackgroundCores and false below it. Otherwise only 1 gives
  // true. The plan's callback captures this, so it must not run once the host is gone.
  explicit VorelHost(const HostOptions& options)
      : options_(options),
        ahead_(options),
        recycler_(std::make_shared<SourceRecycler>(options.background_closing < 0
                                                       ? UsableCores() >= SourceRecycler::kBackgroundCores
                                                       : options.background_closing == 1)),
        plan_(std::make_shared<PlayPlan>([this](const std::string& source, const std::string& importer) {
          return OpenFor(source, importer);
        })) {}

  void Reserved0() override {}
  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  AVBased::IAVSource* OpenMediaSource(const char* path, const char* importer, int32_t* value, int32_t* video_stream,
                                      int32_t* audio_stream, AVBased::MovieInfo** description) override {
    // Null becomes the empty string, so a null importer here matches one planned or requested as
    // null, which the functions below convert the same way.
    const std::string source_string = path ? path : "";
    const std::string importer_string = importer ? importer : "";
    MediaSource* source = nullptr;
    try {
      source = plan_->Claim(source_string, importer_string);
    } catch (const std::bad_alloc&) {
      // Without the plan's source the open below makes one.
    }
    if (!source) {
      source = OpenFor(source_string, importer_string);
      if (!source) return nullptr;
      try {
        plan_->Place(source, source_string, importer_string);
      } catch (const std::bad_alloc&) {
        // The source plays without a place in the plan.
      }
    }
    if (value) *value = 0;
    if (video_stream) *video_stream = source->VideoStream();
    if (audio_stream) *audio_stream = source->AudioStream();
    if (description) *description = source->Description();
    return source;
  }
  void Reserved7() override {}
  void Reserved8() override {}
  // The qualifier is needed: inside the class the bare name finds this one-argument method, not
  // the namespace's function.
  AVBased::IComponent* CreateComponent(const char* name) override { return vorel::CreateComponent(options_, name); }

  OpenAhead& ahead() { return ahead_; }
  SourceRecycler& recycler() { return *recycler_; }
  int32_t HandOvers() const { return plan_->HandOvers(); }
  int32_t Decoded() const { return plan_->Decoded(); }
  int32_t DecodedPastEnd() const { return plan_->DecodedPastEnd(); }
  int32_t Planned() const { return plan_->Size(); }
  int32_t Followed() const { return plan_->Followed(); }
  // A source opened ahead and then taken adds nothing to opened_, since OpenFor raises that only
  // when Find gives nothing.
  int32_t FilesOpened() const { return opened_ + ahead_.Opened(); }
  void Plan(PlanEntry entry) {
    if (options_.relay) plan_->Add(std::move(entry));
  }
  void PlanDecoderThreads(int32_t threads, int64_t pixels) { plan_->SetDecoderThreads(threads, pixels); }

  ~VorelHost() = default;

 private:
  // A source prepared for exactly these strings: opened ahead, or kept
  // from an earlier open; null when there is none.
  MediaSource* Find(const std::string& source, const std::string& importer) {
    // Asked first, so that a source opened ahead, perhaps already sought, goes to the next open of
    // its strings even when the recycler holds one for them too.
    if (MediaSource* s = ahead_.Take(source, importer)) return s;
    return recycler_->Take(source, importer);
  }

  // A source for these strings: prepared, or opened now; null (the reason
  // in the thread's error object) when it cannot be opened.
  MediaSource* OpenFor(const std::string& source, const std::string& importer) {
    MediaSource* made = nullptr;
    try {
      made = Find(source, importer);
    } catch (const std::bad_alloc&) {
      // Looking for a prepared one failed: a fresh open needs no more.
    }
    if (!made) {
      // Counted before the attempt, so an open that returns null counts too.
      ++opened_;
      made = MediaSource::Open(options_, source.c_str(), importer.c_str());
    }
    // Done for prepared and fresh sources alike, and for those the plan asks for, since all of
    // them come through here: the recycler is where a released source goes.
    if (made) made->SetHome(recycler_);
    return made;
  }

  HostOptions options_;
  OpenAhead ahead_;
  std::shared_ptr<SourceRecycler> recycler_;
  std::shared_ptr<PlayPlan> plan_;
  std::atomic<int32_t> opened_{0};  // by OpenFor, not counting those opened ahead
};

}  // namespace
}  // namespace vorel

VORELHOST_API AVBased::IAVHost* CreateVorelHost(const char* options) {
  vorel::HostOptions parsed;
  std::string error;
  // Parsing comes before the log level is touched, so refused options leave FFmpeg's process-wide
  // logging as it was.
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
    // A negative position_ms is passed on as it is, since it means no seek.
    static_cast<vorel::VorelHost*>(host)->ahead().Request(source, importer ? importer : "", position_ms);
  } catch (const std::exception&) {
    // Opening ahead is only an optimisation: without it the source opens when asked.
  }
}

VORELHOST_API void VorelHostPlanItem(AVBased::IAVHost* host, const char* source, const char* importer,
                                     int32_t in_ms, int32_t out_ms) {
  // An out_ms of -1 passes, meaning to the end, while -2 or a negative in_ms drops the item
  // without telling the caller.
  if (!host || !source || in_ms < 0 || out_ms < -1) return;
  try {
    static_cast<vorel::VorelHost*>(host)->Plan(vorel::PlanEntry{source, importer ? importer : "", in_ms, out_ms});
  } catch (const std::exception&) {
    // A plan only speeds the play up.
  }
}

VORELHOST_API void VorelHostPlanDecoderThreads(AVBased::IAVHost* host, int32_t threads, int64_t pixels) {
  if (host) static_cast<vorel::VorelHost*>(host)->PlanDecoderThreads(threads, pixels);
}

VORELHOST_API int32_t VorelHostHandOvers(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->HandOvers() : 0;
}

VORELHOST_API int32_t VorelHostPicturesDecoded(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->Decoded() : 0;
}

VORELHOST_API int32_t VorelHostPicturesDecodedPastEnd(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->DecodedPastEnd() : 0;
}

VORELHOST_API int32_t VorelHostPlannedItems(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->Planned() : 0;
}

VORELHOST_API int32_t VorelHostPlanFollowed(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->Followed() : 0;
}

VORELHOST_API void VorelHostKeepReleased(AVBased::IAVHost* host, int32_t count) {
  // A zero or negative count is ignored, leaving the earlier limit in place. The test also guards
  // the cast: -1 as a 64-bit size_t would be 18446744073709551615.
  if (host && count > 0) static_cast<vorel::VorelHost*>(host)->recycler().KeepUpTo(static_cast<size_t>(count));
}

VORELHOST_API int32_t VorelHostFilesOpened(AVBased::IAVHost* host) {
  return host ? static_cast<vorel::VorelHost*>(host)->FilesOpened() : 0;
}

VORELHOST_API const char* const* VorelHostEffectNames() {
  // Built on the first call, once even when threads race, and not changed afterwards, so the
  // returned pointer stays valid between calls. Of the names a, b and c with b refused by
  // IsAllowedEffect, it holds a, c and null; with none accepted, just null.
  static const std::vector<const char*> names = [] {
    std::vector<const char*> offered;
    for (const char* const* name = vorel::AllowedEffects(); *name; ++name)
      if (vorel::IsAllowedEffect(*name)) offered.push_back(*name);
    offered.push_back(nullptr);
    return offered;
  }();
  return names.data();
}

VORELHOST_API void ReleaseVorelHost(AVBased::IAVHost* host) {
  // Deleting as VorelHost runs its destructor whatever the interface declares. Members go in
  // reverse order, so the host lets go of plan_ before the recycler_ and ahead_ that the plan's
  // callback uses.
  std::unique_ptr<vorel::VorelHost> owned(static_cast<vorel::VorelHost*>(host));
}
