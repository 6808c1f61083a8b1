// The item reader and its replacement-track feed, over media sources whose
// every answer comes from the fuzzer: frame sizes, sample rates, channel
// counts, sample formats, timestamps, stream kinds, failed reads. Checks
// beside "nothing crashes": the audio the reader delivers is contiguous,
// each frame starting where the previous one ended on the item's timeline,
// the first at the item's open time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>

#include "playback/ItemReader.h"
#include "timeline/TimeUnits.h"
#include "tests/testhost/TestFrames.h"

namespace {

using namespace AVBased;

constexpr int32_t kSampleRates[] = {0, -1, 1, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 65535, 7};

// A media source answering from the fuzzer's bytes; its frames live until
// its next Read, as a host's do.
class FuzzedSource final : public IAVSource {
 public:
  explicit FuzzedSource(FuzzedDataProvider& data)
      : data_(data), has_video_(data.ConsumeBool()), has_audio_(data.ConsumeBool()) {}

  int32_t Reserved0(int32_t) override { return 0; }
  bool Seek(uint32_t ms) override {
    position_ = static_cast<int32_t>(ms);
    return true;
  }
  bool Reserved2() override { return true; }
  bool Reserved3() override { return false; }
  int32_t GetDuration() override { return 0; }
  int32_t GetPosition() override { return position_; }
  bool Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t) override {
    *audio = nullptr;
    *video = nullptr;
    *flags = 0;
    if (data_.remaining_bytes() == 0 || data_.ConsumeIntegralInRange<int32_t>(0, 15) == 0) return false;
    const uint8_t kinds = data_.ConsumeIntegralInRange<uint8_t>(0, 3);
    if ((kinds & 1) != 0) {
      const int32_t time = data_.ConsumeIntegralInRange<int32_t>(-2000, 20000);
      video_ = std::make_unique<testhost::TestVideoFrame>(kPixYUV420P, 2, 2, time,
                                                          data_.ConsumeIntegralInRange<uint32_t>(0, 200));
      *video = video_.get();
      position_ = time;
    }
    if ((kinds & 2) != 0) {
      const int32_t format = data_.ConsumeIntegralInRange<int32_t>(0, 9);
      const int32_t rate = data_.ConsumeBool() ? data_.PickValueInArray(kSampleRates)
                                               : data_.ConsumeIntegralInRange<int32_t>(-10, 400000);
      const int32_t channels = data_.ConsumeIntegralInRange<int32_t>(0, 8);
      const uint32_t samples = data_.ConsumeIntegralInRange<uint32_t>(0, 9000);
      const int64_t timestamp = data_.ConsumeIntegralInRange<int64_t>(-20000000, 200000000);
      audio_ = std::make_unique<testhost::TestAudioFrame>(format, rate, channels, samples, timestamp,
                                                          data_.ConsumeBool(), data_.ConsumeBool());
      *audio = audio_.get();
      if (data_.ConsumeIntegralInRange<int32_t>(0, 7) == 0) *flags = 0xFFFF0000u;
      if ((kinds & 1) == 0) position_ = static_cast<int32_t>(MsOfTicks(timestamp));
    }
    return true;
  }
  bool IsEnd() override { return data_.remaining_bytes() == 0; }
  void Release() override {}
  void GetStreams(int32_t* has_video, int32_t* has_audio) override {
    *has_video = has_video_ ? 1 : 0;
    *has_audio = has_audio_ ? 1 : 0;
  }

 private:
  FuzzedDataProvider& data_;
  bool has_video_;
  bool has_audio_;
  int32_t position_ = 0;
  std::unique_ptr<testhost::TestVideoFrame> video_;
  std::unique_ptr<testhost::TestAudioFrame> audio_;
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int32_t mode = data.ConsumeIntegralInRange<int32_t>(0, 2);
  const bool wants_audio = mode != 1;
  const bool wants_video = mode != 2;
  const bool with_feed = wants_audio && data.ConsumeBool();
  const bool loop = data.ConsumeBool();
  const int32_t trim_start = data.ConsumeIntegralInRange<int32_t>(0, 5000);
  const int32_t trim_end = data.ConsumeBool() ? -1 : data.ConsumeIntegralInRange<int32_t>(-10, 20000);
  const int32_t open_time = data.ConsumeIntegralInRange<int32_t>(0, 1000000);
  const int32_t start_position = data.ConsumeBool() ? 0 : trim_start;

  FuzzedSource media(data);
  FuzzedSource track(data);
  // The end is the trim end alone: the length an item played to its media's
  // end would give is the source's to know.
  ItemPlacement placement = ItemPlacement::At(open_time, open_time, start_position, trim_start, trim_end, 0);
  placement.end = trim_end;
  ItemReaderSetup setup;
  setup.media = &media;
  setup.sound = with_feed ? &track : nullptr;
  setup.loop_sound = loop;
  setup.wants_audio = wants_audio;
  setup.wants_video = wants_video;
  setup.placement = &placement;
  ItemReader reader(setup);

  bool have_audio = false;
  int64_t expected = TicksOfMs(open_time);
  for (int32_t step = 0; step < 400; ++step) {
    PlacedPicture video;
    IRawAudioFrame* audio = nullptr;
    if (!reader.ReadNext(&video, &audio)) {
      Check(video.frame == nullptr && audio == nullptr);
      break;
    }
    Check(video.frame != nullptr || audio != nullptr);
    // Read-ahead keeps whatever the media delivered; the read loop drops
    // sound a picture-only timeline does not play.
    if (audio == nullptr || mode == 1) continue;
    const int64_t timestamp = audio->GetTimestamp();
    // Positions are cut to whole 100 ns units per rate segment: a frame may
    // start one unit either side of where the previous one's length ends.
    Check(timestamp >= expected - 1 && timestamp <= expected + 1);
    if (!have_audio) Check(timestamp == TicksOfMs(open_time));
    have_audio = true;
    const int32_t rate = audio->GetSampleRate();
    const int64_t length = rate > 0 ? int64_t{audio->GetSampleCount()} * kTicksPerSecond / rate : 0;
    expected = timestamp + length;
  }
  return 0;
}
