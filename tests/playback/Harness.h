// Timelines built through the editing interface of the loaded module, played
// by its sources over the scripted host and the recording base library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"
#include "tests/testhost/avbase_recording/RecordingAvbase.h"

namespace playback_test {

using AVBased::IAVSource;

// Timeline modes as the editing interface takes them.
constexpr int32_t kModeVideoAudio = 0;
constexpr int32_t kModeVideoOnly = 1;
constexpr int32_t kModeAudioOnly = 2;

struct SourceRelease {
  void operator()(IAVSource* source) const { source->Release(); }
};
using SourcePtr = std::unique_ptr<IAVSource, SourceRelease>;

// What one Read handed out, copied before the next Read.
struct Delivery {
  bool ok = false;
  uint32_t flags = 0;
  bool video = false;
  int32_t video_time = 0;
  uint32_t video_duration = 0;
  int32_t repeat = 0;
  int32_t pixel_format = 0;
  int64_t video_tag = -1;  // tag of a test-host frame, -1 for others
  bool audio = false;
  int64_t timestamp = 0;  // 100 ns
  uint32_t samples = 0;
  int32_t rate = 0;
  int32_t sample_format = 0;
  std::vector<int16_t> s16;  // the samples of channel 0 of a signed 16-bit interleaved frame
  // 100 ns the frame lasts.
  int64_t AudioDuration() const { return rate > 0 ? int64_t{samples} * 10000000 / rate : 0; }
};

// Records every OnItem in order; `answer` decides opens (default: play).
class RecordingCallback final : public AVBased::ItemCallback {
 public:
  struct Event {
    int32_t index;
    bool open;
    bool operator==(const Event& other) const { return index == other.index && open == other.open; }
  };
  bool OnItem(AVBased::ISimpleEditTimeLine* timeline, int32_t index, IAVSource* media) override {
    events.push_back({index, media != nullptr});
    if (media == nullptr) return true;
    return answer ? answer(timeline, index) : true;
  }
  std::vector<Event> events;
  std::function<bool(AVBased::ISimpleEditTimeLine*, int32_t)> answer;
};

class Harness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh importer and host, for tables of cases that each need one.
  void Restart();

  // Adds an item playing `script` (registered under `name`); its index.
  int32_t AddItem(const std::string& name, const testhost::MediaScript& script, int32_t trim_start = 0,
                  int32_t trim_end = -1);
  SourcePtr MakeSource();
  static Delivery ReadOne(IAVSource* source);
  // Reads until Read answers false (at most `limit` calls); the failing call is not included.
  static std::vector<Delivery> ReadAll(IAVSource* source, size_t limit = 100000);
  // One Read opens the item under 0 (giving items their media lengths), then Seek.
  static void OpenThenSeek(IAVSource* source, uint32_t ms);

  testhost::ScriptedHost host;
  AVBased::IAVImporter* importer = nullptr;
  AVBased::ISimpleEditTimeLine* timeline = nullptr;
};

// Video-only or audio-only deliveries of a list.
std::vector<Delivery> Videos(const std::vector<Delivery>& all);
std::vector<Delivery> Audios(const std::vector<Delivery>& all);

// Signed 16-bit stereo audio frame of `samples` at `rate`, starting at `ms`.
testhost::ScriptedFrame AudioAt(int64_t timestamp_100ns, int32_t rate = 48000, uint32_t samples = 1920,
                                int16_t value = 0);
testhost::ScriptedFrame VideoAt(int32_t ms, uint32_t duration = 40, int64_t tag = 0);

}  // namespace playback_test
