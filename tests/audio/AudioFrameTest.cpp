// The module's raw audio frame: description slots, planes, clones (also
// when their memory runs out part way) and the silence frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "avbase/avbase_srcutils/avbase_crawaudioframe.h"
#include "dependency/VorelBased/HeapBlock.h"
#include "plugin/BaseException.h"

namespace AVBased {
namespace {

// Holds copies of the strings, so a test can still compare them after the thread's error object is
// cleared or overwritten.
struct ErrorSnapshot {
  int32_t code;
  std::string message;
  std::string file;
};

// Reads the error object that a failing call left behind, for calls that report failure without
// throwing. The line number is fetched because GetSource needs a place for it, then dropped.
ErrorSnapshot ThreadError() {
  IVorelException* error = GetVorelException();
  int32_t line = 0;
  const char* file = error->GetSource(&line);
  return {error->GetCode(), error->GetMessage(), file};
}

// Makes the n-th allocation counted from here fail. The destructor switches the hook off even when
// an ASSERT leaves the test early, so later tests allocate normally.
class HeapFailureGuard {
 public:
  explicit HeapFailureGuard(int32_t n) { heap_test::FailNthAllocation(n); }
  ~HeapFailureGuard() { heap_test::FailNthAllocation(0); }
};

TEST(RawAudioFrame, SampleCountAndInterleaving) {
  std::vector<uint8_t> left(2000), right(2000), both(4000);
  CRawAudioFrame planar(kSampleS16, true, false, 48000, 2, 0);
  ASSERT_EQ(planar.PlaneCount(), 2);
  // Each plane holds one channel, so 2000 bytes at 2 bytes a sample are 1000 sample frames.
  planar.SetPlane(0, left.data(), 2000);
  planar.SetPlane(1, right.data(), 2000);
  EXPECT_EQ(planar.GetSampleCount(), 1000u);
  EXPECT_FALSE(planar.IsInterleaved());

  CRawAudioFrame interleaved(kSampleS16, true, true, 48000, 2, 0);
  ASSERT_EQ(interleaved.PlaneCount(), 1);
  // Both channels share this plane: 4000 bytes at 2 * 2 bytes a sample frame are again 1000.
  interleaved.SetPlane(0, both.data(), 4000);
  EXPECT_EQ(interleaved.GetSampleCount(), 1000u);
  EXPECT_TRUE(interleaved.IsInterleaved());

  // A planar mono frame has one plane and so counts as interleaved.
  CRawAudioFrame mono(kSampleFloat, false, false, 8000, 1, 0);
  ASSERT_EQ(mono.PlaneCount(), 1);
  mono.SetPlane(0, both.data(), 4000);
  EXPECT_EQ(mono.GetSampleCount(), 1000u);
  EXPECT_TRUE(mono.IsInterleaved());
  EXPECT_FALSE(mono.IsLittleEndian());

  // Without channels there is no plane to measure: the count must come out as 0, and the frame is
  // not interleaved, unlike the mono one.
  CRawAudioFrame no_planes(kSampleS16, true, false, 48000, 0, 0);
  EXPECT_EQ(no_planes.PlaneCount(), 0);
  EXPECT_EQ(no_planes.GetSampleCount(), 0u);
  EXPECT_FALSE(no_planes.IsInterleaved());
}

TEST(RawAudioFrame, GetPlaneBounds) {
  std::vector<uint8_t> a(8), b(8);
  CRawAudioFrame frame(kSampleS16, true, false, 48000, 2, 0);
  frame.SetPlane(0, a.data(), 8);
  // The second plane is given a shorter size to show that GetPlane reports each plane's own size.
  frame.SetPlane(1, b.data(), 6);
  // -7 is a marker no call would write: it shows that a valid index sets the size and that one out
  // of range, on either side, leaves it alone.
  int32_t size = -7;
  EXPECT_EQ(frame.GetPlane(1, &size), b.data());
  EXPECT_EQ(size, 6);
  size = -7;
  EXPECT_EQ(frame.GetPlane(2, &size), nullptr);
  EXPECT_EQ(frame.GetPlane(-1, &size), nullptr);
  EXPECT_EQ(size, -7);
  // The size pointer is required: even a valid index answers nullptr without it.
  EXPECT_EQ(frame.GetPlane(0, nullptr), nullptr);
}

TEST(RawAudioFrame, DescriptionAndDefaultLayouts) {
  CRawAudioFrame frame(kSampleS32, false, true, 44100, 6, 0);
  EXPECT_EQ(frame.GetSampleFormat(), kSampleS32);
  EXPECT_EQ(frame.GetSampleRate(), 44100);
  EXPECT_EQ(frame.GetChannels(), 6);
  // A layout of 0 passed to the constructor asks for the default of the channel count, here six
  // channels.
  EXPECT_EQ(frame.GetChannelLayout(), 0x60Fu);
  EXPECT_EQ(frame.GetTimestamp(), 0);
  frame.SetTimestamp(-660000);
  EXPECT_EQ(frame.GetTimestamp(), -660000);
  // Seven channels have no default, so the layout stays 0; a non-zero layout is kept as given.
  EXPECT_EQ(CRawAudioFrame(kSampleS16, true, true, 44100, 7, 0).GetChannelLayout(), 0u);
  EXPECT_EQ(CRawAudioFrame(kSampleS16, true, true, 44100, 2, 0x40).GetChannelLayout(), 0x40u);

  // Covers each count from 0 to 11 and a negative one; counts without a default layout, such as 7,
  // 9 and 11, must give 0.
  const struct {
    int32_t channels;
    uint64_t layout;
  } defaults[] = {{0, 0}, {1, 0x4}, {2, 0x3}, {3, 0x7}, {4, 0x33}, {5, 0x607}, {6, 0x60F},
                  {7, 0}, {8, 0x63F}, {9, 0}, {10, 0x6000063F}, {11, 0}, {-1, 0}};
  for (const auto& d : defaults) {
    SCOPED_TRACE(d.channels);
    EXPECT_EQ(DefaultChannelLayout(d.channels), d.layout);
  }
}

TEST(RawAudioFrame, SetFormatRebuildsPlanesOnlyWhenNeeded) {
  // SetFormat answers true when the planes were rebuilt, not when a value merely changed. A planar
  // frame has one plane per channel, so only a new channel count forces that.
  CRawAudioFrame planar(kSampleS16, true, false, 48000, 2, 0);
  EXPECT_FALSE(planar.SetFormat(48000, 2, 0));  // nothing changes
  EXPECT_FALSE(planar.SetFormat(44100, 2, 0));  // rate only: planes and layout stay
  EXPECT_EQ(planar.GetSampleRate(), 44100);
  EXPECT_EQ(planar.GetChannelLayout(), 0x3u);
  EXPECT_FALSE(planar.SetFormat(44100, 2, 0x30));  // an explicit layout is stored
  EXPECT_EQ(planar.GetChannelLayout(), 0x30u);
  EXPECT_TRUE(planar.SetFormat(44100, 6, 0));  // channel change on a planar frame
  EXPECT_EQ(planar.PlaneCount(), 6);
  EXPECT_EQ(planar.GetChannelLayout(), 0x60Fu);

  // Starts with an explicit layout to show that it does not survive a new channel count passed
  // with layout 0: four channels bring 0x33.
  CRawAudioFrame interleaved(kSampleS16, true, true, 48000, 2, 0x30);
  EXPECT_FALSE(interleaved.SetFormat(48000, 4, 0));  // one plane stays; the default layout follows
  EXPECT_EQ(interleaved.PlaneCount(), 1);
  EXPECT_EQ(interleaved.GetChannels(), 4);
  EXPECT_EQ(interleaved.GetChannelLayout(), 0x33u);
}

TEST(RawAudioFrame, ReleaseDestroysOnlyClones) {
  std::vector<uint8_t> data(16, 7);
  CRawAudioFrame frame(kSampleS16, true, true, 48000, 2, 0);
  frame.SetPlane(0, data.data(), 16);
  frame.Release();  // a constructed frame stays alive
  // The data is still there after Release: 16 bytes at 4 bytes a sample frame make 4.
  EXPECT_EQ(frame.GetSampleCount(), 4u);
  IRawAudioFrame* clone = frame.Clone();
  ASSERT_NE(clone, nullptr);
  clone->Release();  // frees the clone and its copy (LeakSanitizer watches)
}

TEST(RawAudioFrame, CloneIsADeepCopy) {
  // The planes are separate heap blocks so that the test can free one while the clone lives.
  auto left = std::make_unique<uint8_t[]>(6);
  auto right = std::make_unique<uint8_t[]>(6);
  for (uint8_t i = 0; i < 6; ++i) {
    left[i] = i;
    right[i] = static_cast<uint8_t>(100 + i);
  }
  CRawAudioFrame frame(kSampleS16, false, false, 32000, 2, 0x600);
  frame.SetPlane(0, left.get(), 6);
  frame.SetPlane(1, right.get(), 6);
  frame.SetTimestamp(123456789);

  IRawAudioFrame* clone = frame.Clone();
  ASSERT_NE(clone, nullptr);
  // One source plane is overwritten and the other freed, so a clone that shared memory with the
  // original would show changed bytes or read freed ones.
  std::memset(left.get(), 0xEE, 6);
  right.reset();

  EXPECT_EQ(clone->GetSampleFormat(), kSampleS16);
  EXPECT_FALSE(clone->IsLittleEndian());
  EXPECT_FALSE(clone->IsInterleaved());
  EXPECT_EQ(clone->GetSampleRate(), 32000);
  EXPECT_EQ(clone->GetChannels(), 2);
  EXPECT_EQ(clone->GetChannelLayout(), 0x600u);
  EXPECT_EQ(clone->GetTimestamp(), 123456789);
  EXPECT_EQ(clone->GetSampleCount(), 3u);
  for (int32_t plane = 0; plane < 2; ++plane) {
    int32_t size = 0;
    const uint8_t* data = clone->GetPlane(plane, &size);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, 6);
    // The fill pattern repeats in the expected value: byte 5 of plane 1 is 1 * 100 + 5 = 105.
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(data[i], plane * 100 + i) << "plane " << plane << " byte " << i;
  }
  // A clone of a clone is a clone as well: self-releasing, deep.
  IRawAudioFrame* second = clone->Clone();
  // The first clone goes before the second is read, so the second must own its data.
  clone->Release();
  ASSERT_NE(second, nullptr);
  int32_t size = 0;
  EXPECT_EQ(second->GetPlane(1, &size)[5], 105);
  second->Release();
}

TEST(RawAudioFrame, CloneFailingPartWayLeavesNoLeakAndReportsNoMemory) {
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(64, 1), std::vector<uint8_t>(64, 2),
                                    std::vector<uint8_t>(64, 3)};
  CRawAudioFrame frame(kSampleS16, true, false, 48000, 3, 0);
  for (int32_t i = 0; i < 3; ++i) frame.SetPlane(i, planes[i].data(), 64);
  // Three planes are copied, and failing the first, second and third allocation in turn stops the
  // clone with a different amount already done.
  for (int32_t failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    // Cleared each round, so that an error left by the round before cannot satisfy the checks.
    GetVorelException()->Clear();
    {
      // The inner scope switches the hook off before the error is read and its strings are copied.
      HeapFailureGuard fail(failing);
      // Clone reports a lack of memory by nullptr and the thread's error object, not by an
      // exception.
      EXPECT_EQ(frame.Clone(), nullptr);
    }
    const ErrorSnapshot error = ThreadError();
    EXPECT_EQ(error.code, kErrNoMemory);
    EXPECT_EQ(error.message, "No enough memory");
    EXPECT_EQ(error.file, kUnitResKeeper);
    // The original is untouched: its planes still point at its own data.
    int32_t size = 0;
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(frame.GetPlane(i, &size), planes[i].data());
  }
  // With the hook off the clone succeeds again.
  IRawAudioFrame* clone = frame.Clone();
  ASSERT_NE(clone, nullptr);
  clone->Release();
}

TEST(SilenceFrameTest, FillsZeroedSlicesOfAtMostOneSecond) {
  SilenceFrame silence;
  CRawAudioFrame* frame = silence.Fill(66);
  EXPECT_EQ(frame, silence.frame());
  EXPECT_EQ(frame->GetSampleFormat(), kSampleS16);
  EXPECT_TRUE(frame->IsLittleEndian());
  EXPECT_TRUE(frame->IsInterleaved());
  EXPECT_EQ(frame->GetSampleRate(), 44100);
  EXPECT_EQ(frame->GetChannels(), 2);
  EXPECT_EQ(frame->GetChannelLayout(), 0x3u);
  // 44100 * 66 / 1000 is 2910.6, rounded down.
  EXPECT_EQ(frame->GetSampleCount(), 2910u);

  // Someone scribbled on the last frame handed out: the next fill is silent again.
  int32_t size = 0;
  uint8_t* data = frame->GetPlane(0, &size);
  ASSERT_EQ(size, 2910 * 4);
  std::memset(data, 0x5A, static_cast<size_t>(size));

  // Anything above 1000 ms is cut to one second, 44100 * 4 = 176400 bytes, and a negative length
  // gives an empty slice. Part samples are dropped: 999 ms are 44055.9 sample frames, so 44055.
  const struct {
    int32_t ms;
    int32_t bytes;
  } cases[] = {{2000, 176400}, {1000, 176400}, {999, 44055 * 4}, {1, 44 * 4}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    silence.Fill(c.ms);
    data = silence.frame()->GetPlane(0, &size);
    EXPECT_EQ(size, c.bytes);
  }
  // A full second spans the whole slice, including the bytes overwritten above, so leftovers of
  // 0x5A would show here.
  silence.Fill(1000);
  data = silence.frame()->GetPlane(0, &size);
  for (int32_t i = 0; i < size; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
}

// A constructor cannot answer nullptr as Clone does, so the failure arrives as an exception
// carrying the same code, message and source.
TEST(SilenceFrameTest, ConstructionWithoutMemoryRaises) {
  // Armed before the try block, so the first allocation made while constructing the object is the
  // one that fails.
  HeapFailureGuard fail(1);
  try {
    SilenceFrame silence;
    FAIL() << "constructed without its buffer";
  } catch (CBaseException& error) {
    EXPECT_EQ(error.GetCode(), kErrNoMemory);
    EXPECT_STREQ(error.GetMessage(), "No enough memory");
    int32_t line = 0;
    EXPECT_STREQ(error.GetSource(&line), kUnitResKeeper);
  }
}

}  // namespace
}  // namespace AVBased
