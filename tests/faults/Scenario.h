// One project that uses every feature, and one pass over it as a host makes
// it: load, make a source, read to the end, release. A pass records what the
// module answered and what it left with the host, so that a pass with a
// fault can be judged against a clean one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"

namespace faults_test {

enum class Variant {
  kOutputFormats,  // output picture and sound formats set, an item replacement track
  kItemFormats,    // no output formats (converter and resampler made on the way), a timeline replacement track
};
const char* VariantName(Variant variant);

// The media every pass registers with its host.
void AddMedia(Variant variant, testhost::ScriptedHost& host);
// Writes the project of `variant` to `path` through the module's own Save.
void WriteProject(Variant variant, const std::string& path);

enum class Phase { kLoad, kCreate, kRead, kRelease };

struct ReadResult {
  bool ok = false;
  testhost::ThreadError error{};  // after the Read (cleared before it)
  bool video = false;
  int32_t video_time = 0;
  int32_t repeat = 0;
  bool audio = false;
  int64_t timestamp = 0;
  uint32_t samples = 0;
  int32_t rate = 0;
  size_t places_before = 0;  // fault places met before this Read
  size_t places_after = 0;
  int64_t AudioDuration() const { return rate > 0 ? int64_t{samples} * 10000000 / rate : 0; }
};

struct Pass {
  bool load_answer = false;
  testhost::ThreadError load_error{};
  bool source_made = false;
  testhost::ThreadError create_error{};
  std::vector<ReadResult> reads;
  bool ended = false;  // the last Read failed with the source at its end
  // Left with the host after every release.
  size_t live_sources = 0;
  size_t live_components = 0;
  int live_base_objects = 0;
  size_t sources_opened = 0;
  int sources_released = 0;
  int components_made = 0;
  int components_released = 0;
  std::vector<std::string> opens_while_reading;
  std::map<std::string, int> reads_by_path;
  size_t places_at_create = 0;  // fault places met before CreateSource
  size_t places_at_read = 0;    // before the first Read
};

// Runs one pass with importers from `create`; `on_phase` is called as each
// phase begins (after the thread's error object was cleared).
Pass RunPass(Variant variant, const std::string& project, CreateImporterFn create,
             const std::function<void(Phase)>& on_phase);

// Timing of what was delivered, for comparing passes.
std::vector<std::string> DeliveryTimes(const Pass& pass);

}  // namespace faults_test
