// A play plan: each item's source hands its picture decoder on to the next
// item's as it reaches its planned end. Whatever the plan says and however
// the owner departs from it, every source delivers what it delivers
// without a plan: the same pictures, sound, times and flags, in the same
// order.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/HostFixture.h"

namespace {

struct Played {
  std::string path;
  int32_t in_ms = 0;   // sought to unless 0, as a timeline opens an item
  int32_t out_ms = 0;  // read until the position passes it
  int32_t back_ms = -1;  // then sought there and read 200 ms more, unless -1
};

struct Planned {
  std::string path;
  int32_t in_ms;
  int32_t out_ms;
};

uint64_t Hash(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Delivered {
  std::vector<std::string> frames;   // one line per frame delivered
  std::vector<bool> handed_on;       // per item played: its decoder went on to the next
  int32_t shown = 0;                 // pictures delivered
  int32_t decoded = 0;               // pictures the planned sources' decoders returned
  int32_t decoded_past_end = 0;      // of those, at or past their item's planned end
};

// Reads as an item does up to its cut: until the position passes `out_ms`,
// or a picture and a sound frame at or after it have come, asking for
// sound alone once the picture has.
void ReadUntil(AVBased::IAVSource* source, int32_t out_ms, std::vector<std::string>* lines) {
  bool picture_at_end = false;
  bool sound_at_end = false;
  for (int guard = 0; guard < 10000 && source->GetPosition() <= out_ms && !(picture_at_end && sound_at_end);
       ++guard) {
    AVBased::IRawAudioFrame* a = nullptr;
    AVBased::IRawVideoFrame* v = nullptr;
    uint32_t flags = 0;
    if (!source->Read(&a, &v, &flags, picture_at_end ? 2 : 0)) break;
    if (v) {
      picture_at_end = v->GetTime() >= out_ms;
      int32_t width = 0, height = 0;
      v->GetSize(&width, &height);
      uint64_t h = Hash(&width, sizeof width);
      for (int32_t y = 0; y < height; ++y)
        h = Hash(v->GetData(0) + static_cast<ptrdiff_t>(y) * v->GetStride(0), static_cast<size_t>(width), h);
      lines->push_back("v " + std::to_string(v->GetTime()) + " #" + std::to_string(media::FrameIndex(v)) +
                       " h" + std::to_string(h) + " d" + std::to_string(v->GetFrameDuration()) + " f" +
                       std::to_string(flags & 0xFFFF));
    }
    if (a) {
      sound_at_end = a->GetTimestamp() >= int64_t{out_ms} * 10000;
      int32_t size = 0;
      const uint8_t* plane = a->GetPlane(0, &size);
      lines->push_back("a " + std::to_string(a->GetTimestamp()) + " n" + std::to_string(a->GetSampleCount()) +
                       " h" + std::to_string(Hash(plane, static_cast<size_t>(size))) + " f" +
                       std::to_string(flags >> 16));
    }
  }
}

// Plays the items as a timeline does: open, seek to the start, read past
// the end, release; the plan given first.
Delivered Play(const char* options, const std::vector<Planned>& plan, const std::vector<Played>& items) {
  HostHandle host(CreateVorelHost(options));
  EXPECT_TRUE(host) << LastMessage();
  Delivered run;
  if (!host) return run;
  for (const Planned& p : plan) VorelHostPlanItem(host.get(), p.path.c_str(), nullptr, p.in_ms, p.out_ms);
  for (const Played& item : items) {
    const int32_t before = VorelHostHandOvers(host.get());
    Opened o = OpenMedia(host.get(), item.path);
    EXPECT_TRUE(o.source) << LastMessage();
    if (!o.source) return run;
    run.frames.push_back("item " + item.path.substr(item.path.rfind('/') + 1));
    if (item.in_ms != 0) {
      EXPECT_TRUE(o.source->Seek(static_cast<uint32_t>(item.in_ms))) << LastMessage();
    }
    ReadUntil(o.source.get(), item.out_ms, &run.frames);
    if (item.back_ms >= 0) {
      EXPECT_TRUE(o.source->Seek(static_cast<uint32_t>(item.back_ms))) << LastMessage();
      run.frames.push_back("back");
      ReadUntil(o.source.get(), item.back_ms + 200, &run.frames);
    }
    run.handed_on.push_back(VorelHostHandOvers(host.get()) > before);
  }
  for (const std::string& line : run.frames) run.shown += line.compare(0, 2, "v ") == 0 ? 1 : 0;
  run.decoded = VorelHostPicturesDecoded(host.get());
  run.decoded_past_end = VorelHostPicturesDecodedPastEnd(host.get());
  return run;
}

TEST(RelayTest, EverySourceDeliversWhatItDeliversWithoutAPlan) {
  const std::string a = CopyOf("h264_bframes.mp4", "relay_a.mp4");
  const std::string b = CopyOf("h264_bframes.mp4", "relay_b.mp4");
  const std::string c = CopyOf("h264_bframes.mp4", "relay_c.mp4");
  const std::string small = media::Path("h264_bframes_128.mp4");
  const std::string open = media::Path("h264_bframes_open.mp4");
  const std::vector<Planned> abc = {{a, 0, 1000}, {b, 600, 1800}, {c, 960, 2500}};
  struct Case {
    const char* name;
    std::vector<Planned> plan;
    std::vector<Played> played;
    std::vector<bool> handed_on;
  };
  const std::vector<Case> cases = {
      // Starts on and between key frames, from the file's start, to near its end.
      {"as planned", abc, {{a, 0, 1000}, {b, 600, 1800}, {c, 960, 2500}}, {true, true, false}},
      // Handed on just before the file ends: the end needs every picture.
      {"to the file's end", {{a, 0, 1000}, {b, 1500, 2800}, {c, 960, 2500}},
       {{a, 0, 1000}, {b, 1500, 2800}, {c, 960, 2500}}, {true, true, false}},
      {"the same file twice in a row", {{a, 480, 1200}, {a, 1440, 2200}}, {{a, 480, 1200}, {a, 1440, 2200}},
       {true, false}},
      // The decoder went on before the owner stopped: the rest is decoded again.
      {"the owner reads past the planned end", abc, {{a, 0, 1700}, {b, 600, 1800}}, {true, true}},
      // Handed on just after the refresh point at 2880 ms was sent, with
      // pictures sent before it still to be shown (2840 ms): those come from
      // the shared decoder, the rest is decoded again from the refresh point.
      {"the owner reads past a hand-over at a refresh point (2760)", {{a, 0, 1000}, {b, 1500, 2760}, {c, 960, 2500}},
       {{a, 0, 1000}, {b, 1500, 2920}, {c, 960, 2500}}, {true, true, false}},
      {"the owner reads past a hand-over at a refresh point (2800)", {{a, 0, 1000}, {b, 1500, 2800}, {c, 960, 2500}},
       {{a, 0, 1000}, {b, 1500, 2920}, {c, 960, 2500}}, {true, true, false}},
      {"the owner seeks back after the end", abc, {{a, 0, 1000, 200}, {b, 600, 1800}}, {true, true}},
      {"the next item starts elsewhere", abc, {{a, 0, 1000}, {b, 1500, 2400}}, {true, false}},
      {"the owner skips an item", abc, {{a, 0, 1000}, {c, 960, 2500}}, {true, false}},
      {"another picture size", {{a, 0, 1000}, {small, 600, 1800}}, {{a, 0, 1000}, {small, 600, 1800}},
       {false, false}},
      {"a recovery point, not a refresh", {{a, 0, 1000}, {open, 600, 1800}}, {{a, 0, 1000}, {open, 600, 1800}},
       {false, false}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const Delivered want = Play("relay=off", t.plan, t.played);
    const Delivered got = Play(nullptr, t.plan, t.played);
    ASSERT_GT(want.frames.size(), 100u);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.handed_on, t.handed_on);
    EXPECT_EQ(want.handed_on, std::vector<bool>(t.played.size(), false));
  }
}

// Frame-threaded decoders keep several packets in flight: a source fed on
// past its planned end decodes pictures nobody shows. Planned items, handed
// on or not, decode the pictures shown (the one at each end included) and
// those the stream reorders (two B-frames), and deliver what they deliver
// without a plan.
TEST(RelayTest, APlannedItemDecodesNoPictureFarPastItsEnd) {
  const std::string a = CopyOf("h264_bframes.mp4", "decoded_a.mp4");
  const std::string b = CopyOf("h264_bframes.mp4", "decoded_b.mp4");
  const std::string small = media::Path("h264_bframes_128.mp4");
  const std::string h1 = CopyOf("hevc_bframes.mp4", "decoded_h1.mp4");
  const std::string h2 = CopyOf("hevc_bframes.mp4", "decoded_h2.mp4");
  struct Case {
    const char* name;
    std::vector<Planned> plan;
  };
  const std::vector<Case> cases = {
      {"H.264 handed on", {{a, 0, 1000}, {b, 480, 1480}, {a, 960, 1960}}},
      {"H.264 of two sizes", {{a, 0, 1000}, {small, 480, 1480}, {a, 960, 1960}}},
      {"HEVC", {{h1, 0, 1000}, {h2, 480, 1480}, {h1, 960, 1960}}},
      {"HEVC after H.264", {{a, 480, 1480}, {h1, 960, 1960}, {small, 0, 1000}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<Played> played;
    for (const Planned& p : t.plan) played.push_back({p.path, p.in_ms, p.out_ms});
    const Delivered want = Play("relay=off", t.plan, played);
    const Delivered got = Play("threads=6", t.plan, played);
    ASSERT_GT(want.frames.size(), 100u);
    EXPECT_EQ(got.frames, want.frames);
    const int32_t items = static_cast<int32_t>(t.plan.size());
    const int32_t reorder = 2;
    EXPECT_GE(got.decoded, got.shown);
    EXPECT_LE(got.decoded, got.shown + items * reorder);
    // Past each end: the picture at the end, which ends the item, and the
    // reordered.
    EXPECT_LE(got.decoded_past_end, items * (reorder + 1));
  }
}

// Released before its last pictures left the decoder, or with the next
// source never taken, nothing is left behind: the readied source waits
// beside other opens and goes with the host.
TEST(RelayTest, ASourceReleasedEarlyOrNeverTakenLeavesNothingBehind) {
  const std::string a = CopyOf("h264_bframes.mp4", "relay_early_a.mp4");
  const std::string b = CopyOf("h264_bframes.mp4", "relay_early_b.mp4");
  {
    HostHandle host(CreateVorelHost(nullptr));
    VorelHostPlanItem(host.get(), a.c_str(), nullptr, 0, 400);
    VorelHostPlanItem(host.get(), b.c_str(), nullptr, 480, 1400);
    Opened first = OpenMedia(host.get(), a);
    ASSERT_TRUE(first.source);
    std::vector<std::string> lines;
    ReadUntil(first.source.get(), 400, &lines);
    EXPECT_EQ(VorelHostHandOvers(host.get()), 1);
    EXPECT_TRUE(HeldOpen(b));  // readied for its turn
    first.source.reset();
    // Another file comes instead: the readied one goes.
    Opened other = OpenMedia(host.get(), a);
    ASSERT_TRUE(other.source);
    EXPECT_TRUE(other.source->Seek(1000));
    lines.clear();
    ReadUntil(other.source.get(), 1500, &lines);
    EXPECT_FALSE(lines.empty());
    other.source.reset();
    EXPECT_TRUE(HeldOpen(b));
  }
  EXPECT_TRUE(WaitReleased(a));
  EXPECT_TRUE(WaitReleased(b));
}

// Threads of this process now.
int32_t ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int32_t n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

// A planned source's picture decoder takes the plan's thread count for its
// picture's size, up to what it would take by itself: one a core and one
// more, which keeps a played item's pipeline full. Outside a plan (a seek
// and a picture or two) it takes one a core.
TEST(RelayTest, ThePlanGivesPictureDecodersThreadsInProportionToTheirPictures) {
  const std::string a = CopyOf("h264_bframes.mp4", "relay_threads.mp4");
  const int64_t pixels = 160 * 120;
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int32_t own = std::min(8, CPU_COUNT(&set) + 1);  // a lone item's own choice
  const int32_t unplanned = std::min(8, CPU_COUNT(&set));
  // Threads the play adds to the process besides those of a one-thread decoder.
  auto added = [&](int32_t threads, int64_t for_pixels, bool planned = true) {
    HostHandle host(CreateVorelHost("closing=inline"));
    EXPECT_TRUE(host) << LastMessage();
    if (planned) {
      VorelHostPlanItem(host.get(), a.c_str(), nullptr, 0, 2000);
      VorelHostPlanDecoderThreads(host.get(), threads, for_pixels);
    }
    const int32_t before = ProcessThreads();
    Opened o = OpenMedia(host.get(), a);
    EXPECT_TRUE(o.source) << LastMessage();
    std::vector<std::string> lines;
    if (o.source) ReadUntil(o.source.get(), 200, &lines);
    return ProcessThreads() - before;
  };
  const int32_t base = added(1, pixels);
  struct Case {
    const char* name;
    int32_t threads;
    int64_t pixels;
    int32_t extra;  // decoder threads beyond a one-thread decoder's none
  } cases[] = {
      {"the count for pictures of this size", 3, pixels, std::min(3, own)},
      {"a picture four times the size of those given", 1, pixels / 4, std::min(4, own)},
      {"a smaller picture gets fewer, at least one", 3, pixels * 4, 0},
      {"never more than its own choice", 64, pixels, own},
      {"no count: its own choice", 0, pixels, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t extra = c.extra > 1 ? c.extra : 0;  // one thread runs on the caller's
    EXPECT_EQ(added(c.threads, c.pixels) - base, extra);
  }
  EXPECT_EQ(added(0, pixels, false) - base, unplanned > 1 ? unplanned : 0);
}

}  // namespace
