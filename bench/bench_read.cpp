// Frames per second through the timeline source's Read over a 100-item
// timeline of scripted media whose frames cost next to nothing, against
// pulling the same media's frames straight from their sources in the same
// run. The report ends with the ratio of the two per-frame times and the
// module's own cost per delivered frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <string>

#include "bench/RunReported.h"
#include "playback/SimpleEditAVSource.h"
#include "plugin/HostPtr.h"
#include "tests/testhost/ScriptedHost.h"
#include "timeline/SimpleEditTimeLine.h"

// Heap allocations of the whole process, to report them per frame. The
// replacement pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static uint64_t g_allocations = 0;

void* operator new(size_t size) {
  ++g_allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

using namespace AVBased;

constexpr int32_t kItems = 100;
constexpr int32_t kItemMs = 4000;  // 100 pictures at 25 fps and 100 sound frames of 40 ms per item

struct Media {
  testhost::ScriptedHost host;
  std::unique_ptr<CSimpleEditTimeLine> timeline;

  Media() {
    timeline = std::make_unique<CSimpleEditTimeLine>(&host);
    timeline->fps = 25.0;
    for (int32_t i = 0; i < kItems; ++i) {
      const std::string name = "clip" + std::to_string(i) + ".mp4";
      host.media[name] = testhost::MediaScript::Regular(kItemMs, 25, 48000);
      auto item = std::make_unique<TimelineItem>();
      item->source = name;
      item->length = kItemMs;
      timeline->items.push_back(std::move(item));
    }
  }
};

Media& SharedMedia() {
  static Media media;
  return media;
}

// Reads a source until it answers false; the frames it handed out.
int64_t Drain(IAVSource* source) {
  IRawAudioFrame* audio = nullptr;
  IRawVideoFrame* video = nullptr;
  uint32_t flags = 0;
  int64_t frames = 0;
  while (source->Read(&audio, &video, &flags, 0)) {
    benchmark::DoNotOptimize(audio);
    benchmark::DoNotOptimize(video);
    frames += (audio != nullptr) + (video != nullptr);
  }
  return frames;
}

void Report(benchmark::State& state, int64_t frames, uint64_t allocations_before) {
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      static_cast<double>(g_allocations - allocations_before) / static_cast<double>(frames);
}

// Every frame of every item's media, read straight from a source the host opened.
void BM_DirectPull(benchmark::State& state) {
  Media& media = SharedMedia();
  int64_t frames = 0;
  const uint64_t allocations = g_allocations;
  for (auto _ : state) {
    for (const auto& item : media.timeline->items) {
      int32_t value = 0, video_stream = -1, audio_stream = -1;
      HostPtr<IAVSource> source(
          media.host.OpenMediaSource(item->source.c_str(), "", &value, &video_stream, &audio_stream, nullptr));
      frames += Drain(source.get());
    }
  }
  Report(state, frames, allocations);
}

// The whole timeline through a new source: every delivered frame counts.
void BM_TimelineRead(benchmark::State& state) {
  Media& media = SharedMedia();
  int64_t frames = 0;
  const uint64_t allocations = g_allocations;
  for (auto _ : state) {
    HostPtr<CSimpleEditAVSource> source(new CSimpleEditAVSource(&media.host, *media.timeline));
    frames += Drain(source.get());
  }
  Report(state, frames, allocations);
}

BENCHMARK(BM_DirectPull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineRead)->Unit(benchmark::kMillisecond);

// Keeps each run's time per frame to report the comparison at the end.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto frames = run.counters.find("frames/s");
      if (frames == run.counters.end() || frames->second.value <= 0) continue;
      seconds_per_frame_[run.run_name.function_name] = 1.0 / frames->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto direct = seconds_per_frame_.find("BM_DirectPull");
    const auto read = seconds_per_frame_.find("BM_TimelineRead");
    if (direct == seconds_per_frame_.end() || read == seconds_per_frame_.end()) return;
    std::printf("per frame: direct %.1f ns, through Read %.1f ns; ratio %.2f; module's own cost %.1f ns\n",
                direct->second * 1e9, read->second * 1e9, read->second / direct->second,
                (read->second - direct->second) * 1e9);
  }

 private:
  std::map<std::string, double> seconds_per_frame_;
};

}  // namespace

int main(int argc, char** argv) {
  ComparingReporter reporter;
  return RunReported(argc, argv, reporter);
}
