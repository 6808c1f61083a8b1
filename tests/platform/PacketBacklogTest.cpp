// The packet ring: oldest first through growth and wrap-around, refusing
// (and leaving the packet as it was) when full, and nothing lost or leaked
// when cleared with packets in it.
#include "platform/host/PacketBacklog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

using vorel::AVPacketPtr;
using vorel::PacketBacklog;

// A packet with its own data, told apart by its pts.
AVPacketPtr MakePacket(int64_t pts) {
  AVPacketPtr p(av_packet_alloc());
  EXPECT_EQ(av_new_packet(p.get(), 16), 0);
  p->pts = pts;
  p->data[0] = static_cast<uint8_t>(pts);
  return p;
}

TEST(PacketBacklog, KeepsOrderThroughGrowthAndWrapAround) {
  // Script: + keeps the next packet, - drops the oldest (checking it is the
  // oldest kept), C clears. Capacity 4.
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"grows to the capacity, then empties", "++++----"},
      {"wraps while still growing", "++-+-++-+---"},
      {"one at a time around the ring", "+-+-+-+-+-+-"},
      {"wraps many times at capacity", "++++-+-+-+-+-+-+----"},
      {"cleared with packets in it, then reused", "+++C++++----"},
      {"cleared after wrapping", "+++--++C+-+-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBacklog ring(4);
    std::deque<int64_t> expected;
    int64_t next = 0;
    for (char op : c.script) {
      if (op == '+') {
        AVPacketPtr p = MakePacket(next);
        ASSERT_TRUE(ring.Keep(p.get()));
        EXPECT_EQ(p->data, nullptr);  // its data moved into the ring
        expected.push_back(next++);
      } else if (op == '-') {
        ASSERT_FALSE(ring.Empty());
        EXPECT_EQ(ring.Oldest()->pts, expected.front());
        EXPECT_EQ(ring.Oldest()->data[0], static_cast<uint8_t>(expected.front()));
        ring.Drop();
        expected.pop_front();
      } else {
        ring.Clear();
        expected.clear();
      }
      EXPECT_EQ(ring.Size(), expected.size());
    }
    EXPECT_TRUE(ring.Empty());
  }
}

TEST(PacketBacklog, RefusesWhenFullAndLeavesThePacket) {
  PacketBacklog ring(2);
  AVPacketPtr a = MakePacket(1);
  AVPacketPtr b = MakePacket(2);
  AVPacketPtr c = MakePacket(3);
  ASSERT_TRUE(ring.Keep(a.get()));
  ASSERT_TRUE(ring.Keep(b.get()));
  EXPECT_TRUE(ring.Full());
  EXPECT_FALSE(ring.Keep(c.get()));
  EXPECT_EQ(c->pts, 3);
  ASSERT_NE(c->data, nullptr);
  EXPECT_EQ(c->data[0], 3);
  ring.Drop();
  EXPECT_TRUE(ring.Keep(c.get()));
  EXPECT_EQ(ring.Oldest()->pts, 2);
}

}  // namespace
