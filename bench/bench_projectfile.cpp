// Load and Save of a 10000-item project (media information present, so
// nothing is probed) against a bare TinyXML parse and print of the same
// file, run in the same process. Files live in /dev/shm so that the save's
// fsync measures no disk.
#include <benchmark/benchmark.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "projectfile/ProjectWriter.h"
#include "tests/testhost/Module.h"
#include "tests/testhost/ScriptedHost.h"
#include "timeline/SimpleEditTimeLine.h"

namespace {

using namespace AVBased;

constexpr int kItems = 10000;

// The process id keeps the files of two runs at the same time apart.
std::string Scratch(const char* name) {
  return std::string("/dev/shm/seix-bench-") + std::to_string(getpid()) + "-" + name;
}

// Shared by all timelines here, so its list of opens covers everything done before the check in
// SeixLoad.
testhost::ScriptedHost g_host;

// Builds and writes the project on the first call and returns the same path afterwards. The
// benchmarks call it ahead of their timed loops, so the building is not measured.
const std::string& ProjectFile() {
  static const std::string path = [] {
    CSimpleEditTimeLine timeline(&g_host);
    timeline.width = 1280;
    timeline.height = 720;
    timeline.fps = 25.0;
    for (int i = 0; i < kItems; ++i) {
      auto item = std::make_unique<TimelineItem>();
      item->source = "/media/clips/clip-" + std::to_string(i) + ".mp4?astreamid=1";
      // The trim moves with the index so that the items differ: the last one runs from 9999 to
      // 13999, still inside the 60000 of its media.
      item->trim_start = i;
      item->trim_end = 4000 + i;
      item->audio_fadein = 200;
      item->org.org_duration = 60000;
      item->org.org_width = 1920;
      item->org.org_height = 1080;
      item->org.org_framerate = PackFrameRate(25, 1);
      item->org.org_samplerate = 48000;
      item->org.org_channels = 2;
      VideoEffect effect;
      effect.name = "Brightness";
      effect.duration = 1000;
      AddParam(effect.params, "level", std::to_string(i % 100));
      AddParam(effect.params, "mode", "linear");
      item->video_effects.push_back(effect);
      // Every tenth item, 1000 in all, has a watermark; its text holds characters that XML must
      // escape, so both sides do that work too.
      if (i % 10 == 0) {
        Watermark watermark;
        watermark.source = "/media/art/logo.png";
        watermark.text = "Title & <caption>";
        item->watermarks.push_back(watermark);
      }
      timeline.items.push_back(std::move(item));
    }
    const std::string file = Scratch("project.seix");
    WriteProject(file.c_str(), timeline);
    return file;
  }();
  return path;
}

// The document is made inside the loop, so each pass also pays for building and freeing the whole
// tree.
void TinyXmlParse(benchmark::State& state) {
  const std::string& file = ProjectFile();
  for (auto _ : state) {
    TiXmlDocument document;
    if (!document.LoadFile(file.c_str())) state.SkipWithError("TinyXML could not load the file");
    benchmark::DoNotOptimize(document.RootElement());
  }
}

void SeixLoad(benchmark::State& state) {
  const std::string& file = ProjectFile();
  CSimpleEditTimeLine timeline(&g_host);
  for (auto _ : state) {
    timeline.Load(file.c_str());
    // The same timeline is loaded again on each pass, so this also catches a Load that adds to the
    // old items: the second pass would end with 20000.
    if (timeline.items.size() != kItems) state.SkipWithError("the project did not load");
  }
  if (!g_host.opens.empty()) state.SkipWithError("an item was probed");
}

void TinyXmlPrint(benchmark::State& state) {
  TiXmlDocument document;
  // Loaded once outside the loop, so only printing and writing the file are timed.
  document.LoadFile(ProjectFile().c_str());
  const std::string out = Scratch("tinyxml-out.seix");
  for (auto _ : state)
    if (!document.SaveFile(out.c_str())) state.SkipWithError("TinyXML could not save");
  std::remove(out.c_str());
}

void SeixSave(benchmark::State& state) {
  CSimpleEditTimeLine timeline(&g_host);
  timeline.Load(ProjectFile().c_str());
  const std::string out = Scratch("seix-out.seix");
  for (auto _ : state) {
    // Success is read from the error object after Save, so an error left from earlier must be
    // cleared first.
    testhost::ClearError();
    timeline.Save(out.c_str());
    if (testhost::LastError().code != 0) state.SkipWithError("the project did not save");
  }
  std::remove(out.c_str());
}

// The reporter looks these up by function name. Giving one an argument would lengthen its name,
// and its ratio would silently go missing.
BENCHMARK(TinyXmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(SeixLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(TinyXmlPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(SeixSave)->Unit(benchmark::kMillisecond);

// Prints each seix operation's time as a ratio of its TinyXML baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Stores seconds per iteration, whatever unit the console shows: 2 s over 50 iterations is
    // kept as 0.04. The check avoids dividing by zero.
    for (const Run& run : runs)
      if (run.iterations > 0) seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("SeixLoad", "TinyXmlParse");
    Ratio("SeixSave", "TinyXmlPrint");
  }

 private:
  // Above 1 means slower than the baseline: 60 ms against 40 ms prints 1.50. Prints nothing when a
  // filter on the command line left either one out.
  void Ratio(const std::string& ours, const std::string& baseline) {
    if (seconds_.count(ours) == 0 || seconds_.count(baseline) == 0) return;
    std::printf("%s / %s = %.2f\n", ours.c_str(), baseline.c_str(), seconds_[ours] / seconds_[baseline]);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Comes after the runs because they all read this file; the save benchmarks remove their own
  // output.
  std::remove(ProjectFile().c_str());
  return 0;
}
