// The decoder relay by itself, over a recording stand-in for its media
// source: which packets it keeps for decoding an item's rest again, when the
// next item's source may take a decoder over and how its packet times are
// raised, to whom a decoded picture belongs, and how many threads a planned
// picture decoder gets. The relay between real sources is in RelayTest.cpp.
#include "platform/host/DecoderRelay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/PlayPlan.h"

namespace {

using vorel::DecoderRelay;
using vorel::PlanEntry;
using vorel::PlayPlan;
using vorel::RelayLink;
using vorel::RetainedPackets;

// A packet with a tag byte; `key` marks a refresh point of an intra-only codec.
vorel::AVPacketPtr MakePacket(int64_t pts, int64_t dts, bool key = true, uint8_t tag = 0) {
  vorel::AVPacketPtr p(av_packet_alloc());
  av_new_packet(p.get(), 4);
  p->data[0] = tag;
  p->pts = pts;
  p->dts = dts;
  if (key) p->flags |= AV_PKT_FLAG_KEY;
  return p;
}

// A demuxer context whose only purpose is to own picture streams.
struct Streams {
  Streams() : context(avformat_alloc_context()) {}
  ~Streams() { avformat_free_context(context); }
  AVStream* Add(AVCodecID codec, int width, AVRational time_base = {1, 1000}) {
    AVStream* st = avformat_new_stream(context, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = codec;
    st->codecpar->width = width;
    st->codecpar->height = 90;
    st->time_base = time_base;
    return st;
  }
  AVFormatContext* context;
};

// Records what the relay does to its source.
class FakeSource final : public vorel::RelayedSource {
 public:
  bool Pump() override {
    ++pumps;
    return pump_answer;
  }
  void StartDeadline() override {}
  void AcceptPicture(AVFrame* frame) override {
    accepted.push_back(frame->pts);
    av_frame_free(&frame);
  }
  AVFrame* SpareFrame() override { return av_frame_alloc(); }
  void RecycleFrame(AVFrame* frame) override {
    ++recycled;
    av_frame_free(&frame);
  }
  bool HasPictures() const override { return false; }
  void SendPicturePacket(AVPacket* packet) override {
    sent.push_back({packet->pts, packet->dts, packet->data != nullptr ? packet->data[0] : uint8_t{255}});
  }
  void DrainPictureDecoder() override { ++drains; }
  bool OpenOwnPictureDecoder() override {
    ++own_decoders;
    return true;
  }
  void ClosePictureDecoder() override { decoder.reset(); }
  void CloseDecoders() override { decoder.reset(); }
  std::shared_ptr<AVCodecContext> PictureDecoder() const override { return decoder; }
  void UsePictureDecoder(std::shared_ptr<AVCodecContext> shared) override { decoder = std::move(shared); }
  AVPacket* ReadToFirstPicture(int32_t in_ms) override {
    read_from.push_back(in_ms);
    return first_picture ? first_picture.get() : nullptr;
  }
  const AVStream* PictureStream() const override { return stream; }
  bool GuessesTimes() const override { return guesses_times; }
  int64_t OriginMs() const override { return 0; }
  int64_t FrameMs() const override { return 40; }

  struct Sent {
    int64_t pts;
    int64_t dts;
    uint8_t tag;
  };
  const AVStream* stream = nullptr;
  bool guesses_times = false;
  bool pump_answer = true;
  int pumps = 0;
  int recycled = 0;
  int own_decoders = 0;
  int drains = 0;
  std::vector<int64_t> accepted;
  std::vector<Sent> sent;
  std::vector<int32_t> read_from;
  vorel::AVPacketPtr first_picture;
  std::shared_ptr<AVCodecContext> decoder;
};

// A plan whose opener counts its calls and opens nothing.
std::shared_ptr<PlayPlan> MakePlan(const std::vector<PlanEntry>& entries, int* opens) {
  auto plan = std::make_shared<PlayPlan>([opens](const std::string&, const std::string&) -> vorel::MediaSource* {
    ++*opens;
    return nullptr;
  });
  for (const PlanEntry& e : entries) plan->Add(e);
  return plan;
}

std::shared_ptr<AVCodecContext> NewDecoder() {
  return std::shared_ptr<AVCodecContext>(avcodec_alloc_context3(nullptr), vorel::AVCodecContextFree{});
}

TEST(RetainedPackets, KeepsFromTheLastRefreshPointWithinItsBound) {
  struct Case {
    const char* name;
    std::vector<bool> refresh;  // one packet each, tagged with its index
    size_t count;
    int first_tag;  // pts (the index) of the first packet kept, -1 for none
  };
  const std::vector<bool> over_bound = [] {
    std::vector<bool> r(RetainedPackets::kMax + 1, false);
    r[0] = true;
    return r;
  }();
  const std::vector<bool> over_bound_then_refresh = [&] {
    std::vector<bool> r = over_bound;
    r.push_back(false);
    r.push_back(true);
    r.push_back(false);
    return r;
  }();
  const Case cases[] = {
      {"nothing before the first refresh point", {false, false}, 0, -1},
      {"a run from the refresh point", {false, true, false, false}, 3, 1},
      {"a later refresh point starts again", {true, false, true, false}, 2, 2},
      {"a run past the bound is given up", over_bound, 0, -1},
      {"and taken up at the next refresh point", over_bound_then_refresh, 2,
       static_cast<int>(over_bound.size() + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetainedPackets kept;
    for (size_t i = 0; i < c.refresh.size(); ++i) {
      vorel::AVPacketPtr p = MakePacket(static_cast<int64_t>(i), static_cast<int64_t>(i));
      kept.Keep(p.get(), c.refresh[i]);
    }
    ASSERT_EQ(kept.Count(), c.count);
    if (c.first_tag >= 0) {
      EXPECT_EQ(kept.At(0)->pts, c.first_tag);
    }
    // Stopping hands the run over once; its packets stay in their slots.
    EXPECT_EQ(kept.Stop(), c.count);
    EXPECT_EQ(kept.Count(), 0u);
    EXPECT_FALSE(kept.Running());
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(kept.At(i)->pts, c.first_tag + static_cast<int64_t>(i));
  }
}

TEST(DecoderRelay, PacketsGoToTheDecoderUntouchedAndTheHandOverIsTriedOnceAtThePlannedEnd) {
  Streams streams;
  FakeSource source;
  source.stream = streams.Add(AV_CODEC_ID_MJPEG, 160);
  int opens = 0;
  auto plan = MakePlan({{"a", "", 0, 1000}, {"b", "", 0, -1}}, &opens);
  DecoderRelay relay(&source);
  relay.SetPlace(plan, 0);
  EXPECT_EQ(relay.PlannedStart(), 0);
  relay.Follow(true);
  // 1000 ms plus the margin of one 40 ms picture.
  static_assert(DecoderRelay::kMarginFrames == 1, "the times below");
  for (int64_t t : {0, 40, 1000, 1040, 1080, 1120}) {
    vorel::AVPacketPtr p = MakePacket(t, t);
    relay.TakePacket(p.get());
  }
  // The next source could not be made: tried at 1040 and not again; from
  // there the packets are held back and the decoder drained.
  EXPECT_EQ(opens, 1);
  EXPECT_FALSE(relay.HandedOn());
  EXPECT_TRUE(relay.Holding());
  EXPECT_EQ(source.drains, 1);
  ASSERT_EQ(source.sent.size(), 3u);
  EXPECT_EQ(source.sent[2].pts, 1000);
  // A picture past the end is asked for: a decoder of its own decodes from
  // the last refresh point (each picture of an intra-only codec) on.
  ASSERT_TRUE(relay.ResumeHeld());
  EXPECT_FALSE(relay.Holding());
  EXPECT_EQ(source.own_decoders, 1);
  std::vector<int64_t> sent;
  for (const FakeSource::Sent& s : source.sent) {
    EXPECT_EQ(s.pts, s.dts);
    sent.push_back(s.pts);
  }
  EXPECT_EQ(sent, (std::vector<int64_t>{0, 40, 1000, 1000, 1040, 1080, 1120}));
  // Then packets go straight in again.
  vorel::AVPacketPtr p = MakePacket(1200, 1200);
  relay.TakePacket(p.get());
  EXPECT_EQ(source.sent.back().pts, 1200);
  EXPECT_EQ(source.drains, 1);
}

// Past the planned end packets are held back only while the kept ones can
// decode the rest again: from a refresh point, or from a key packet shown
// before the held point.
TEST(DecoderRelay, PacketsPastThePlannedEndAreHeldOnlyWhenTheRestCanBeDecodedAgain) {
  struct Case {
    const char* name;
    std::vector<bool> key;  // per packet at 0, 40, ... 1200 ms (pts = dts)
    int64_t first_pts;      // the first packet's pts
    bool holds;
  };
  std::vector<bool> first_only(31, false);
  first_only[0] = true;
  const Case cases[] = {
      {"no key packet", std::vector<bool>(31, false), 0, false},
      {"a key packet shown before the held point", first_only, 0, true},
      {"a key packet shown after it", first_only, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams;
    FakeSource source;
    source.stream = streams.Add(AV_CODEC_ID_H264, 160);
    int opens = 0;
    auto plan = MakePlan({{"a", "", 0, 1000}}, &opens);
    DecoderRelay relay(&source);
    relay.SetPlace(plan, 0);
    relay.Follow(true);
    for (size_t i = 0; i < c.key.size(); ++i) {
      const int64_t t = static_cast<int64_t>(i) * 40;
      vorel::AVPacketPtr p = MakePacket(i == 0 ? c.first_pts : t, t, c.key[i]);
      relay.TakePacket(p.get());
    }
    EXPECT_EQ(relay.Holding(), c.holds);
    EXPECT_EQ(source.drains, c.holds ? 1 : 0);
    // Held from the end and the margin's pictures on: 1040 ms, the 27th.
    const size_t held_from = static_cast<size_t>((1000 + DecoderRelay::kMarginFrames * 40) / 40);
    EXPECT_EQ(source.sent.size(), c.holds ? held_from : 31u);
  }
}

TEST(DecoderRelay, NoHandOverWhenNotPlayedAsPlanned) {
  struct Case {
    const char* name;
    std::vector<PlanEntry> plan;
    bool follow;
    size_t sent;
  };
  const Case cases[] = {
      {"the owner did not start where the entry starts", {{"a", "", 0, 1000}, {"b", "", 0, -1}}, false, 3},
      // Nothing to hand on to; past its end the packets are held back.
      {"the last entry", {{"a", "", 0, 1000}}, true, 1},
      {"an entry played to the media's end", {{"a", "", 0, -1}, {"b", "", 0, -1}}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams;
    FakeSource source;
    source.stream = streams.Add(AV_CODEC_ID_MJPEG, 160);
    int opens = 0;
    auto plan = MakePlan(c.plan, &opens);
    DecoderRelay relay(&source);
    relay.SetPlace(plan, 0);
    relay.Follow(c.follow);
    for (int64_t t : {0, 2000, 4000}) {
      vorel::AVPacketPtr p = MakePacket(t, t);
      relay.TakePacket(p.get());
    }
    EXPECT_EQ(source.sent.size(), c.sent);
    EXPECT_EQ(source.drains, c.sent == 3u ? 0 : 1);
    EXPECT_EQ(opens, 0);
  }
}

TEST(DecoderRelay, PictureThreadsFollowThePlan) {
  struct Case {
    const char* name;
    std::vector<PlanEntry> plan;
    bool follow;
    int32_t plan_threads;  // for 1000 pixels; 0 = none set
    int64_t pixels;
    int32_t cores;
    int32_t expected;
  };
  const std::vector<PlanEntry> two = {{"a", "", 0, 1000}, {"b", "", 0, -1}};
  const Case cases[] = {
      {"not followed: its own bound", two, false, 0, 1000, 15, 8},
      {"about to be handed on: the relay's bound", two, true, 0, 1000, 20, DecoderRelay::kMaxRelayThreads},
      {"played as planned: one a core and one more", two, true, 0, 1000, 4, 5},
      {"not followed: one a core", two, false, 0, 1000, 4, 4},
      {"the last entry keeps its own bound", {{"a", "", 0, 1000}}, true, 0, 1000, 15, 8},
      {"the plan's count for its picture size", two, true, 3, 1000, 15, 3},
      {"in proportion for a larger picture", two, true, 3, 3000, 15, 9},
      {"never above the bound", two, false, 3, 9000, 15, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source;
    int opens = 0;
    auto plan = MakePlan(c.plan, &opens);
    if (c.plan_threads != 0) plan->SetDecoderThreads(c.plan_threads, 1000);
    DecoderRelay relay(&source);
    relay.SetPlace(plan, 0);
    relay.Follow(c.follow);
    EXPECT_EQ(relay.PictureThreads(c.pixels, 8, c.cores), c.expected);
  }
}

TEST(DecoderRelay, AdoptionNeedsAStreamThatCanShareTheDecoderAndARefreshPoint) {
  struct Case {
    const char* name;
    AVCodecID codec;
    int width;
    bool guesses_times;
    bool first_is_key;
    bool has_first;
    bool placed;
    bool adopted;
    DecoderRelay::Readied readied;
  };
  using R = DecoderRelay::Readied;
  const Case cases[] = {
      {"alike and starting afresh", AV_CODEC_ID_MJPEG, 160, false, true, true, true, true, R::kAdopted},
      {"another codec", AV_CODEC_ID_FFV1, 160, false, true, true, true, false, R::kNo},
      {"another picture size", AV_CODEC_ID_MJPEG, 320, false, true, true, true, false, R::kNo},
      {"times guessed after a seek", AV_CODEC_ID_MJPEG, 160, true, true, true, true, false, R::kNo},
      {"not in a plan", AV_CODEC_ID_MJPEG, 160, false, true, true, false, false, R::kNo},
      {"no picture to start with", AV_CODEC_ID_MJPEG, 160, false, true, false, true, false, R::kMoved},
      {"a first picture that needs others", AV_CODEC_ID_MJPEG, 160, false, false, true, true, false, R::kMoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streams streams;
    const AVStream* earlier_stream = streams.Add(AV_CODEC_ID_MJPEG, 160);
    FakeSource later;
    later.stream = streams.Add(c.codec, c.width);
    later.guesses_times = c.guesses_times;
    if (c.has_first) later.first_picture = MakePacket(600, 560, c.first_is_key, 7);
    int opens = 0;
    auto plan = MakePlan({{"a", "", 0, 1000}, {"b", "", 500, 3000}, {"c", "", 0, -1}}, &opens);
    DecoderRelay relay(&later);
    if (c.placed) relay.SetPlace(plan, 1);
    auto link = std::make_shared<RelayLink>();
    const auto decoder = NewDecoder();
    const bool adopted = relay.Adopt(link, decoder, earlier_stream, 9999);
    EXPECT_EQ(adopted, c.adopted);
    EXPECT_EQ(relay.ReadiedAs(), c.readied);
    if (adopted) {
      // Stood at its entry's start; the first packet went into the shared
      // decoder with its times raised just above the earlier's highest.
      EXPECT_EQ(later.read_from, std::vector<int32_t>{500});
      EXPECT_EQ(later.decoder, decoder);
      ASSERT_EQ(later.sent.size(), 1u);
      EXPECT_EQ(later.sent[0].dts, 10000);
      EXPECT_EQ(later.sent[0].pts, 10040);
      EXPECT_EQ(later.sent[0].tag, 7);
      EXPECT_EQ(link->later, &relay);
      EXPECT_EQ(link->later_from, 10000);
    } else {
      EXPECT_TRUE(later.sent.empty());
      EXPECT_EQ(later.decoder, nullptr);
      EXPECT_EQ(link->later, nullptr);
    }
  }
}

TEST(DecoderRelay, APictureGoesToTheSourceItsTimeNames) {
  Streams streams;
  const AVStream* stream = streams.Add(AV_CODEC_ID_MJPEG, 160);
  FakeSource earlier_source;
  FakeSource later_source;
  earlier_source.stream = stream;
  later_source.stream = stream;
  later_source.first_picture = MakePacket(0, 0, true);
  int opens = 0;
  auto plan = MakePlan({{"a", "", 0, 1000}, {"b", "", 0, -1}}, &opens);
  DecoderRelay earlier(&earlier_source);
  DecoderRelay later(&later_source);
  later.SetPlace(plan, 1);
  auto link = std::make_shared<RelayLink>();
  link->earlier = &earlier;
  link->earlier_from = 100;
  ASSERT_TRUE(later.Adopt(link, NewDecoder(), stream, 999));
  ASSERT_EQ(link->later_from, 1000);

  auto route = [&](int64_t pts) {
    AVFrame* f = av_frame_alloc();
    f->pts = pts;
    later.Route(f);
  };
  struct Case {
    const char* name;
    int64_t pts;
    std::vector<int64_t> earlier_got;
    std::vector<int64_t> later_got;
  };
  const Case cases[] = {
      {"left over from an older relay", 50, {}, {}},
      {"the earlier's", 500, {500}, {}},
      {"the later's", 1000, {}, {1000}},
      // Once a picture of the later came out, one without a time is the later's too.
      {"without a time after the later's first", AV_NOPTS_VALUE, {}, {AV_NOPTS_VALUE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    earlier_source.accepted.clear();
    later_source.accepted.clear();
    route(c.pts);
    EXPECT_EQ(earlier_source.accepted, c.earlier_got);
    EXPECT_EQ(later_source.accepted, c.later_got);
  }
  // Every picture that went elsewhere or nowhere was given back by the later.
  EXPECT_EQ(later_source.recycled, 2);

  // The later's pictures come back on its own times.
  AVFrame* own = av_frame_alloc();
  own->pts = 1040;
  own->pkt_dts = 1000;
  own->best_effort_timestamp = AV_NOPTS_VALUE;
  later.TakeTimesBack(own);
  EXPECT_EQ(own->pts, 40);
  EXPECT_EQ(own->pkt_dts, 0);
  EXPECT_EQ(own->best_effort_timestamp, AV_NOPTS_VALUE);
  av_frame_free(&own);

  // Cut off at the later's first use: the earlier gets nothing more.
  later.CutEarlier();
  EXPECT_EQ(link->earlier, nullptr);
  earlier_source.accepted.clear();
  route(500);
  EXPECT_TRUE(earlier_source.accepted.empty());
  later.Leave();
  EXPECT_EQ(link->later, nullptr);
}

}  // namespace
