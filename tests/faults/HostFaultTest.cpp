// Every call the module makes into the host, its components, its frames and
// the base library fails in turn, once, at each of its call sites: with a
// plain failure value, and with the host's own error left in the thread's
// error object. A clean pass numbers the places; each rerun fails one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "tests/faults/Scenario.h"
#include "tests/testhost/Faults.h"

namespace faults_test {
namespace {

using testhost::FaultPlan;
using testhost::ThreadError;

constexpr int32_t kOwnFailureCode = 10021008;
constexpr int32_t kMissingStreamCode = 10021017;
constexpr char kUnit[] = "SimpleEditImporter";

bool OneOf(const std::string& value, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == name; });
}

// Sites whose failure the module must pass over without a trace in what it delivers.
bool IsOptionalPiece(const std::string& site) {
  return OneOf(site, {"CreateComponent", "GetInterface", "GetKind", "AddClip", "GetClip", "SetText", "AddClipEffect",
                      "GetClipEffectParameters", "SetParameter", "ApplyInPlace", "DeinterlaceInPlace"});
}

bool IsItemMedia(const std::string& path) {
  return path.rfind("a.mp4", 0) == 0 || path.rfind("b.mp4", 0) == 0 || path.rfind("c.mp4", 0) == 0;
}

std::string ProjectPath(Variant variant) {
  return "/tmp/seix-faults-" + std::to_string(getpid()) + (variant == Variant::kOutputFormats ? "-a" : "-b") +
         ".seix";
}

// What the module reports for a failure of the host: the host's own error when
// it left one, else the module's own (`message` when the design names one).
void ExpectReason(const ThreadError& error, const FaultPlan::Place& place, bool host_error, int32_t own_code,
                  const char* message = nullptr) {
  if (host_error) {
    EXPECT_EQ(error.code, testhost::kHostFaultCode);
    EXPECT_EQ(error.message, "injected " + place.site);
    EXPECT_EQ(error.file, testhost::kHostFaultFile);
  } else {
    EXPECT_EQ(error.code, own_code);
    EXPECT_EQ(error.file, kUnit);
    EXPECT_FALSE(error.message.empty());
    if (message != nullptr) {
      EXPECT_EQ(error.message, message);
    }
  }
}

void ExpectEverythingGivenBack(const Pass& pass) {
  EXPECT_EQ(pass.live_sources, 0u);
  EXPECT_EQ(pass.live_components, 0u);
  EXPECT_EQ(pass.live_base_objects, 0);
  EXPECT_EQ(static_cast<size_t>(pass.sources_released), pass.sources_opened);
  EXPECT_EQ(pass.components_released, pass.components_made);
}

// Audio continues where the previous frame ended (within two samples of the
// delivered rate, which a rate change may round away, and less than the
// half millisecond to which a next item's start is rounded), except after a Read that
// failed and so dropped its frame; pictures never go back in time.
void ExpectContinuousTiming(const Pass& pass) {
  const ReadResult* previous_audio = nullptr;
  int32_t previous_video = INT32_MIN;
  bool failure_since = false;
  for (const ReadResult& read : pass.reads) {
    if (!read.ok) {
      failure_since = true;
      continue;
    }
    if (read.audio) {
      if (previous_audio != nullptr && !failure_since) {
        const int64_t expected = previous_audio->timestamp + previous_audio->AudioDuration();
        const int64_t tolerance = read.rate > 0 ? 2 * 10000000 / read.rate : 0;
        // An item opens at the whole millisecond nearest to where the
        // previous one stopped.
        EXPECT_LT(read.timestamp, expected + 5000 + tolerance)
            << "audio at " << read.timestamp << " after one ending at " << expected;
        EXPECT_GT(read.timestamp, expected - 5000 - tolerance)
            << "audio at " << read.timestamp << " after one ending at " << expected;
      }
      previous_audio = &read;
      failure_since = false;
    }
    if (read.video) {
      EXPECT_GE(read.video_time, previous_video);
      previous_video = read.video_time;
    }
  }
}

// The Read during which the k-th fault place was met; null when none was.
const ReadResult* ReadAt(const Pass& pass, size_t k) {
  for (const ReadResult& read : pass.reads)
    if (read.places_before < k && k <= read.places_after) return &read;
  return nullptr;
}

void CheckPass(const Pass& clean, const Pass& pass, const FaultPlan::Place& place, size_t k, bool host_error) {
  ExpectEverythingGivenBack(pass);
  const std::string& site = place.site;
  EXPECT_TRUE(pass.load_answer);

  if (place.phase == "load") {
    // Probe failures are no errors: the module adds nothing of its own.
    EXPECT_EQ(pass.load_error.code, host_error ? testhost::kHostFaultCode : 0) << pass.load_error.message;
    if (site == "OpenMediaSource" && IsItemMedia(place.detail)) {
      // The item is unusable: never opened for playing.
      for (const std::string& opened : pass.opens_while_reading)
        EXPECT_NE(opened.substr(0, 5), place.detail.substr(0, 5));
    }
  }

  if (place.phase == "create" && OneOf(site, {"CreateImageConverterEx", "CreateAudioResampler", "CreateImageDeinterlace"})) {
    EXPECT_FALSE(pass.source_made);
    ExpectReason(pass.create_error, place, host_error, kOwnFailureCode);
    return;
  }
  ASSERT_TRUE(pass.source_made) << pass.create_error.message;
  if (place.phase == "create") {
    // The timeline's replacement track is left out without an error of the module's.
    EXPECT_EQ(site.rfind("OpenMediaSource", 0), 0u);
    EXPECT_EQ(pass.create_error.code, host_error ? testhost::kHostFaultCode : 0);
  }
  ASSERT_TRUE(pass.ended) << "reading did not end";
  EXPECT_EQ(pass.reads.back().error.code, 10021016) << pass.reads.back().error.message;

  std::vector<const ReadResult*> failed;
  for (size_t i = 0; i + 1 < pass.reads.size(); ++i)
    if (!pass.reads[i].ok) failed.push_back(&pass.reads[i]);
  const bool frame_step = OneOf(site, {"Convert", "Deinterlace", "Apply", "ApplyCrop", "Resample"}) ||
                          (place.phase == "read" && OneOf(site, {"CreateImageConverter", "CreateAudioResampler"}));
  if (frame_step || site == "CreateRawVideoFrameCropPan") {
    // That one Read fails with the reason; the next one goes on.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], ReadAt(pass, k));
    ExpectReason(failed[0]->error, place, host_error, kOwnFailureCode);
  } else {
    EXPECT_TRUE(failed.empty()) << failed.size() << " Reads failed, the first with " << failed[0]->error.message;
  }
  if (frame_step) {
    const size_t clean_count = DeliveryTimes(clean).size();
    const size_t count = DeliveryTimes(pass).size();
    EXPECT_LE(count, clean_count);
    EXPECT_GE(count + 1, clean_count);
  }

  if (place.phase == "read" && IsItemMedia(place.detail) && OneOf(site, {"OpenMediaSource", "OpenMediaSource.NoVideo"})) {
    // The item is skipped; the Read that met it goes on with the next one
    // and leaves the reason, unless the timeline ended there.
    EXPECT_EQ(pass.reads_by_path.count(place.detail), 0u);
    const ReadResult* read = ReadAt(pass, k);
    ASSERT_NE(read, nullptr);
    if (read->ok) {
      if (site == "OpenMediaSource") {
        ExpectReason(read->error, place, host_error, kOwnFailureCode, "Can't create IAVSource from file");
      } else {
        ExpectReason(read->error, place, false, kMissingStreamCode, "Source file has no video stream");
      }
    } else {
      EXPECT_EQ(read->error.code, 10021016);
    }
  }

  if (IsOptionalPiece(site)) {
    EXPECT_EQ(DeliveryTimes(pass), DeliveryTimes(clean));
  }
  ExpectContinuousTiming(pass);
}

class HostFaultTest : public ::testing::TestWithParam<Variant> {
 protected:
  void TearDown() override {
    FaultPlan::Get().Off();
    std::remove(ProjectPath(GetParam()).c_str());
  }
};

TEST_P(HostFaultTest, EveryHostCallFailsInTurnAtEveryCallSite) {
  const Variant variant = GetParam();
  const std::string project = ProjectPath(variant);
  WriteProject(variant, project);
  ASSERT_FALSE(HasFatalFailure());
  const auto nothing = [](Phase) {};
  const CreateImporterFn create = testhost::ModuleCreateImporter();

  FaultPlan& plan = FaultPlan::Get();
  plan.Count();
  const Pass clean = RunPass(variant, project, create, nothing);
  const std::vector<FaultPlan::Place> places = plan.places();
  plan.Off();
  ExpectEverythingGivenBack(clean);
  ASSERT_TRUE(clean.source_made);
  ASSERT_TRUE(clean.ended);
  ASSERT_EQ(clean.reads.back().error.code, 10021016);
  for (size_t i = 0; i + 1 < clean.reads.size(); ++i) ASSERT_TRUE(clean.reads[i].ok) << clean.reads[i].error.message;
  ExpectContinuousTiming(clean);

  // The pass reaches every kind of call site there is to fail.
  std::set<std::string> sites;
  for (const FaultPlan::Place& place : places) sites.insert(place.site + "@" + place.phase);
  std::vector<std::string> expected = {
      "OpenMediaSource@load", "OpenMediaSource.NoVideo@load", "OpenMediaSource.NoAudio@load",
      "CreateImageDeinterlace@create", "OpenMediaSource@read", "OpenMediaSource.NoVideo@read",
      "CreateComponent@read", "GetInterface@read", "GetKind@read", "AddClip@read", "GetClip@read",
      "SetText@read", "AddClipEffect@read", "GetClipEffectParameters@read", "SetParameter@read",
      "CreateRawVideoFrameCropPan@read", "Read@read", "Clone@read", "Deinterlace@read", "Apply@read",
      "ApplyCrop@read", "Convert@read", "Resample@read"};
  if (variant == Variant::kOutputFormats) {
    expected.insert(expected.end(), {"CreateImageConverterEx@create", "CreateAudioResampler@create"});
  } else {
    expected.insert(expected.end(), {"OpenMediaSource@create", "CreateImageConverter@read",
                                     "CreateAudioResampler@read", "ApplyInPlace@read", "DeinterlaceInPlace@read"});
  }
  for (const std::string& site : expected) EXPECT_EQ(sites.count(site), 1u) << site << " is never called";

  size_t injected = 0;
  for (size_t k = 1; k <= places.size(); ++k) {
    for (const bool host_error : {false, true}) {
      const FaultPlan::Place& place = places[k - 1];
      // A missing stream or another kind is an answer, not an error.
      if (host_error && (place.site.find('.') != std::string::npos || OneOf(place.site, {"GetKind", "GetInterface"})))
        continue;
      plan.FailAt(k, host_error);
      const Pass pass = RunPass(variant, project, create, nothing);
      const FaultPlan::Place failed = plan.failed();
      plan.Off();
      ++injected;
      SCOPED_TRACE("fault " + std::to_string(k) + ": " + place.site + " (" + place.detail + ") while " +
                   place.phase + (host_error ? ", with the host's error" : ", plain"));
      ASSERT_EQ(failed.site, place.site) << "the pass went another way before the fault";
      CheckPass(clean, pass, place, k, host_error);
      if (HasFailure()) return;
    }
  }
  std::printf("[ figures  ] %s: %zu fault places in a clean pass, %zu faults injected\n", VariantName(variant),
              places.size(), injected);
}

INSTANTIATE_TEST_SUITE_P(Variants, HostFaultTest, ::testing::Values(Variant::kOutputFormats, Variant::kItemFormats),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return info.param == Variant::kOutputFormats ? std::string("OutputFormats")
                                                                        : std::string("ItemFormats");
                         });

}  // namespace
}  // namespace faults_test
