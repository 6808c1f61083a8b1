// Planar to interleaved sound, as media sources deliver every decoded sound
// frame: the kernel beside memcpy of the same bytes (the floor) and beside a
// sample-by-sample copy through memcpy of a run-time size (what a kernel
// chosen per sample costs). One second of 48 kHz in 1024-sample frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/RunReported.h"
#include "platform/host/Interleave.h"

namespace {

constexpr int32_t kFrame = 1024;
constexpr int32_t kFrames = 47;  // about a second at 48 kHz

struct Planes {
  std::vector<std::vector<uint8_t>> storage;
  std::vector<const uint8_t*> pointers;
  std::vector<uint8_t> out;
  Planes(int32_t channels, int32_t bytes) {
    for (int32_t c = 0; c < channels; ++c) {
      storage.emplace_back(static_cast<size_t>(kFrame) * bytes, static_cast<uint8_t>(c + 1));
      pointers.push_back(storage.back().data());
    }
    out.resize(static_cast<size_t>(kFrame) * bytes * channels);
  }
};

enum Kernel { kMemcpy = 0, kInterleave = 1, kPerSample = 2 };

// args: kernel, channels, bytes per sample
void BM_Interleave(benchmark::State& state) {
  const auto kernel = static_cast<Kernel>(state.range(0));
  const auto channels = static_cast<int32_t>(state.range(1));
  const auto bytes = static_cast<int32_t>(state.range(2));
  Planes p(channels, bytes);
  for (auto _ : state) {
    for (int32_t f = 0; f < kFrames; ++f) {
      if (kernel == kMemcpy) {
        for (int32_t c = 0; c < channels; ++c)
          std::memcpy(p.out.data() + static_cast<size_t>(c) * kFrame * bytes, p.pointers[c],
                      static_cast<size_t>(kFrame) * bytes);
      } else if (kernel == kInterleave) {
        vorel::Interleave(p.pointers.data(), channels, kFrame, bytes, p.out.data());
      } else {
        for (int32_t s = 0; s < kFrame; ++s)
          for (int32_t c = 0; c < channels; ++c)
            std::memcpy(p.out.data() + (static_cast<size_t>(s) * channels + c) * bytes,
                        p.pointers[c] + static_cast<size_t>(s) * bytes, static_cast<size_t>(bytes));
      }
      benchmark::DoNotOptimize(p.out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<int64_t>(p.out.size()));
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kernel", "channels", "bytes"});
  for (const int64_t shape : {2 * 10 + 4, 2 * 10 + 2, 6 * 10 + 4, 1 * 10 + 4})
    for (const int64_t kernel : {kMemcpy, kInterleave, kPerSample}) b->Args({kernel, shape / 10, shape % 10});
}
BENCHMARK(BM_Interleave)->Apply(Cases);

// The ratio of each kernel's time to memcpy's for the same shape.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.aggregate_name.empty()) continue;
      const std::string& args = run.run_name.args;  // "kernel:K/channels:C/bytes:B"
      const size_t slash = args.find('/');
      times_[args.substr(slash + 1)][args.substr(0, slash)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [shape, kernels] : times_) {
      const auto base = kernels.find("kernel:0");
      if (base == kernels.end()) continue;
      std::printf("%s: interleave %.2f x memcpy's time, per-sample copy %.2f x\n", shape.c_str(),
                  kernels.count("kernel:1") ? kernels.at("kernel:1") / base->second : 0.0,
                  kernels.count("kernel:2") ? kernels.at("kernel:2") / base->second : 0.0);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  ComparingReporter reporter;
  return RunReported(argc, argv, reporter);
}
