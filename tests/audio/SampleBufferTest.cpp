// The chunk queue and the scratch block, including their allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dependency/VorelBased/HeapBlock.h"
#include "dependency/VorelBased/SampleBuffer.h"
#include "dependency/VorelBased/res_keeper.h"
#include "plugin/BaseException.h"

namespace AVBased {
namespace {

// Plans the failure of the n-th heap block from here on and cancels it on leaving the scope. When
// an exception leaves a try block, the destructor runs before the handler, so the checks there
// allocate normally.
class HeapFailureGuard {
 public:
  explicit HeapFailureGuard(int32_t n) { heap_test::FailNthAllocation(n); }
  ~HeapFailureGuard() { heap_test::FailNthAllocation(0); }
};

void ExpectNoMemory(CBaseException& error, const char* unit) {
  EXPECT_EQ(error.GetCode(), kErrNoMemory);
  EXPECT_STREQ(error.GetMessage(), "No enough memory");
  // Starts at 0 so that a GetSource which leaves the line unset fails the last check.
  int32_t line = 0;
  EXPECT_STREQ(error.GetSource(&line), unit);
  EXPECT_GT(line, 0);
}

TEST(SampleBufferTest, TakeAcrossChunks) {
  const uint8_t first[] = {1, 2, 3, 4};
  const uint8_t second[] = {5, 6, 7, 8, 9, 10, 11, 12};
  SampleBuffer buffer;
  buffer.Append(first, 4);
  buffer.Append(second, 8);
  EXPECT_EQ(buffer.Size(), 12u);

  uint8_t out[16] = {};
  // Takes all 4 bytes of the first chunk and 6 of the second, so the next Take must resume inside
  // the second chunk.
  EXPECT_EQ(buffer.Take(out, 10), 10u);
  EXPECT_EQ(buffer.Size(), 2u);
  const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(std::memcmp(out, expected, 10), 0);
  EXPECT_EQ(out[10], 0);  // nothing written past the request

  // The rest of the second chunk, then nothing.
  EXPECT_EQ(buffer.Take(out, 16), 2u);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 12);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Take(out, 16), 0u);
}

TEST(SampleBufferTest, ExactChunkBoundariesAndDiscarding) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5, 6};
  SampleBuffer buffer;
  buffer.Append(a, 3);
  buffer.Append(b, 3);
  uint8_t out[3] = {};
  EXPECT_EQ(buffer.Take(out, 3), 3u);  // exactly the first chunk
  EXPECT_EQ(out[2], 3);
  // A null destination still consumes: 4 and 5 are dropped, which leaves only 6.
  EXPECT_EQ(buffer.Take(nullptr, 2), 2u);  // discarded
  EXPECT_EQ(buffer.Size(), 1u);
  EXPECT_EQ(buffer.Take(out, 3), 1u);
  EXPECT_EQ(out[0], 6);
}

TEST(SampleBufferTest, EmptyAppendsAndClear) {
  const uint8_t data[] = {1, 2, 3};
  SampleBuffer buffer;
  uint8_t out[4];
  EXPECT_EQ(buffer.Take(out, 4), 0u);
  buffer.Append(data, 0);
  // Neither a zero length nor a null source queues anything, whatever the other argument says.
  buffer.Append(nullptr, 3);
  EXPECT_EQ(buffer.Size(), 0u);
  buffer.Append(data, 3);
  buffer.Append(data, 3);
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Take(out, 4), 0u);
  buffer.Append(data, 3);  // usable after Clear; the destructor frees what is left
  EXPECT_EQ(buffer.Size(), 3u);
}

TEST(SampleBufferTest, AppendWithoutMemoryLeavesTheBufferUnchanged) {
  const uint8_t data[] = {1, 2, 3, 4};
  SampleBuffer buffer;
  buffer.Append(data, 4);
  try {
    // Armed only after the first Append, so the planned failure falls on the first block the
    // second Append asks for.
    HeapFailureGuard fail(1);
    buffer.Append(data, 4);
    FAIL() << "no error raised";
  } catch (CBaseException& error) {
    ExpectNoMemory(error, kUnitSysutils);
  }
  EXPECT_EQ(buffer.Size(), 4u);
  uint8_t out[8] = {};
  // Asking for 8 and getting 4 shows that no part of the failed chunk was queued.
  EXPECT_EQ(buffer.Take(out, 8), 4u);
  EXPECT_EQ(out[3], 4);
}

TEST(ScratchBufferTest, AllocateReplacesTheBlockAndFailsToEmpty) {
  ScratchBuffer scratch;
  EXPECT_EQ(scratch.size(), 0u);
  EXPECT_EQ(scratch.data(), nullptr);
  scratch.Allocate(100);
  ASSERT_NE(scratch.data(), nullptr);
  EXPECT_EQ(scratch.size(), 100u);
  // Writing the whole block lets a memory checker notice one shorter than size() claims.
  std::memset(scratch.data(), 1, 100);
  scratch.Allocate(300);
  EXPECT_EQ(scratch.size(), 300u);
  std::memset(scratch.data(), 2, 300);
  try {
    HeapFailureGuard fail(1);
    scratch.Allocate(400);
    FAIL() << "no error raised";
  } catch (CBaseException& error) {
    ExpectNoMemory(error, kUnitResKeeper);
  }
  // Unlike a failed Append, a failed Allocate does not keep the former contents: the 300-byte
  // block is gone, and size and pointer agree on empty.
  EXPECT_EQ(scratch.size(), 0u);
  EXPECT_EQ(scratch.data(), nullptr);
}

// The plan covers a single block: the third request gets null and the fourth succeeds again. A
// request for 0 bytes also yields a non-null block, so null can be read as failure.
TEST(HeapBlockTest, OnlyTheChosenAllocationFails) {
  HeapFailureGuard fail(3);
  EXPECT_NE(AllocateHeapBlock(8), nullptr);
  EXPECT_NE(AllocateHeapBlock(8), nullptr);
  EXPECT_EQ(AllocateHeapBlock(8), nullptr);
  EXPECT_NE(AllocateHeapBlock(8), nullptr);
  EXPECT_NE(AllocateHeapBlock(0), nullptr);
}

}  // namespace
}  // namespace AVBased
