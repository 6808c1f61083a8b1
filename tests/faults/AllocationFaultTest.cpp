// Allocation failure at each allocation of a load and of a read sequence in
// turn: operator new (the standard library's failure, 10021015 with its own
// text) through the loaded module, and the module's own C-heap blocks ("No
// enough memory", 10021007) through a copy of its sources linked in here,
// since that hook is internal to the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "dependency/VorelBased/HeapBlock.h"
#include "plugin/SimpleEditImporter.h"
#include "tests/faults/AllocationFailure.h"
#include "tests/faults/Scenario.h"
#include "tests/testhost/Module.h"

// TinyXML is not exception-safe: when operator new throws while it parses,
// the node it was filling is not yet linked into the document and is lost.
// Those leaks are the library's; every other leak still fails the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:TiXmlNode::Identify\nleak:TiXmlElement::Parse\n";
}

namespace faults_test {
namespace {

using testhost::ThreadError;

constexpr int32_t kStdExceptionCode = 10021015;
constexpr int32_t kNoMemoryCode = 10021007;
constexpr int32_t kEndOfTimeline = 10021016;
constexpr size_t kHeapSweepLimit = 400;

std::string ProjectPath(Variant variant) {
  return "/tmp/seix-alloc-" + std::to_string(getpid()) + (variant == Variant::kOutputFormats ? "-a" : "-b") + ".seix";
}

// The export of the module, over the copy of its sources in this executable.
AVBased::IAVImporter* CreateLinkedImporter(AVBased::IAVHost* host) {
  GetVorelException()->Clear();
  return new AVBased::CSimpleEditImporter(host);
}

void ExpectEverythingGivenBack(const Pass& pass) {
  EXPECT_EQ(pass.live_sources, 0u);
  EXPECT_EQ(pass.live_components, 0u);
  EXPECT_EQ(pass.live_base_objects, 0);
  EXPECT_EQ(static_cast<size_t>(pass.sources_released), pass.sources_opened);
  EXPECT_EQ(pass.components_released, pass.components_made);
}

bool IsAllocationFailure(const ThreadError& error) {
  return error.code == kStdExceptionCode && error.message == std::bad_alloc().what();
}

// After one failed allocation during making the source or reading: one
// answer carries the failure (CreateSource, or one Read, failed or going on
// past an item whose opening it broke); every other Read plays, and reading
// still reaches the end, told by "End of timeline" unless the failure struck
// while that was being raised. When the broken opening was the last item's,
// "End of timeline" replaces its reason in that same Read.
void ExpectOneFailureThenTheEnd(const Pass& pass, bool (*is_failure)(const ThreadError&)) {
  size_t carried = is_failure(pass.create_error) ? 1 : 0;
  if (!pass.source_made) {
    EXPECT_EQ(carried, 1u) << pass.create_error.code << " " << pass.create_error.message;
    return;
  }
  for (size_t i = 0; i < pass.reads.size(); ++i) {
    const ReadResult& read = pass.reads[i];
    if (is_failure(read.error)) {
      ++carried;
    } else if (!read.ok) {
      EXPECT_EQ(i + 1, pass.reads.size()) << "Read " << i << " failed with " << read.error.message;
      EXPECT_EQ(read.error.code, kEndOfTimeline) << read.error.message;
    }
  }
  ASSERT_TRUE(pass.ended);
  if (carried == 0) {
    EXPECT_EQ(pass.reads.back().error.code, kEndOfTimeline);
  } else {
    EXPECT_EQ(carried, 1u);
  }
}

class AllocationFaultTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override { WriteProject(GetParam(), project_); }
  void TearDown() override {
    alloc_test::Disarm();
    AVBased::heap_test::FailNthAllocation(0);
    std::remove(project_.c_str());
  }
  const std::string project_ = ProjectPath(GetParam());
};

TEST(AllocationFailure, TheLoadedModuleAllocatesThroughTheReplacement) {
  testhost::ScriptedHost host;
  AVBased::IAVImporter* importer = testhost::ModuleCreateImporter()(&host);
  ASSERT_NE(importer, nullptr);
  AVBased::ISimpleEditTimeLine* timeline = testhost::TimelineOf(importer);
  uint64_t counted = 0;
  int32_t index = -2;
  {
    alloc_test::Armed armed(1);
    index = timeline->InsertItem(-1, "a.mp4", "", 0, -1);
    counted = alloc_test::Disarm();
  }
  // The module's first allocation failed: the item was not made, and the
  // standard library's failure reached the guard.
  EXPECT_GE(counted, 1u);
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(IsAllocationFailure(testhost::LastError())) << testhost::LastError().message;
  EXPECT_EQ(timeline->GetItemCount(), 0);
  importer->Release();
}

TEST_P(AllocationFaultTest, EveryOperatorNewOfALoadAndOfAReadSequenceFailsInTurn) {
  const CreateImporterFn create = testhost::ModuleCreateImporter();
  uint64_t load_count = 0;
  uint64_t read_count = 0;
  const Pass clean = RunPass(GetParam(), project_, create, [&](Phase phase) {
    if (phase == Phase::kLoad) alloc_test::Arm(0);
    if (phase == Phase::kCreate) {
      load_count = alloc_test::Disarm();
      alloc_test::Arm(0);
    }
    if (phase == Phase::kRelease) read_count = alloc_test::Disarm();
  });
  ASSERT_TRUE(clean.ended);
  ASSERT_GT(load_count, 0u);
  ASSERT_GT(read_count, 0u);

  size_t failed = 0;
  for (uint64_t n = 1; n <= load_count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the load");
    bool fired = false;
    const Pass pass = RunPass(GetParam(), project_, create, [&](Phase phase) {
      if (phase == Phase::kLoad) alloc_test::Arm(n);
      if (phase == Phase::kCreate) {
        alloc_test::Disarm();
        fired = alloc_test::Fired();
      }
    });
    ASSERT_TRUE(fired);
    ++failed;
    EXPECT_TRUE(IsAllocationFailure(pass.load_error)) << pass.load_error.code << " " << pass.load_error.message;
    // What was loaded before the failure plays.
    EXPECT_TRUE(pass.source_made);
    EXPECT_TRUE(pass.ended);
    ExpectEverythingGivenBack(pass);
    if (HasFailure()) return;
  }
  for (uint64_t n = 1; n <= read_count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the read sequence");
    bool fired = false;
    const Pass pass = RunPass(GetParam(), project_, create, [&](Phase phase) {
      if (phase == Phase::kCreate) alloc_test::Arm(n);
      if (phase == Phase::kRelease) {
        alloc_test::Disarm();
        fired = alloc_test::Fired();
      }
    });
    ASSERT_TRUE(fired);
    ++failed;
    ExpectOneFailureThenTheEnd(pass, &IsAllocationFailure);
    ExpectEverythingGivenBack(pass);
    if (HasFailure()) return;
  }
  std::printf("[ figures  ] %s: operator new failed at each of %llu allocations of the load and %llu of the "
              "read sequence (%zu failures)\n",
              VariantName(GetParam()), static_cast<unsigned long long>(load_count),
              static_cast<unsigned long long>(read_count), failed);
}

bool IsNoMemory(const ThreadError& error) {
  return error.code == kNoMemoryCode && error.message == "No enough memory" &&
         (error.file == "sysutils" || error.file == "res_keeper");
}

TEST_P(AllocationFaultTest, EveryHeapBlockOfAPassFailsInTurn) {
  // The clean pass over the linked copy plays as the loaded module does.
  const auto nothing = [](Phase) {};
  const Pass clean = RunPass(GetParam(), project_, &CreateLinkedImporter, nothing);
  ASSERT_TRUE(clean.ended);
  EXPECT_EQ(DeliveryTimes(clean), DeliveryTimes(RunPass(GetParam(), project_, testhost::ModuleCreateImporter(), nothing)));

  size_t failed = 0;
  for (int32_t n = 1; static_cast<size_t>(n) <= kHeapSweepLimit; ++n) {
    SCOPED_TRACE("heap block " + std::to_string(n));
    const Pass pass = RunPass(GetParam(), project_, &CreateLinkedImporter, [&](Phase phase) {
      if (phase == Phase::kLoad) AVBased::heap_test::FailNthAllocation(n);
      if (phase == Phase::kRelease) AVBased::heap_test::FailNthAllocation(0);
    });
    ExpectEverythingGivenBack(pass);
    EXPECT_FALSE(IsNoMemory(pass.load_error));
    bool seen = IsNoMemory(pass.create_error);
    for (const ReadResult& read : pass.reads) seen = seen || IsNoMemory(read.error);
    if (!seen) {
      // No n-th block was taken: the pass is the clean one.
      EXPECT_EQ(DeliveryTimes(pass), DeliveryTimes(clean));
      EXPECT_GT(n, 1);
      break;
    }
    ++failed;
    ExpectOneFailureThenTheEnd(pass, &IsNoMemory);
    if (HasFailure()) return;
  }
  EXPECT_LT(failed, kHeapSweepLimit);
  std::printf("[ figures  ] %s: %zu heap blocks failed in turn\n", VariantName(GetParam()), failed);
}

INSTANTIATE_TEST_SUITE_P(Variants, AllocationFaultTest,
                         ::testing::Values(Variant::kOutputFormats, Variant::kItemFormats),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return info.param == Variant::kOutputFormats ? std::string("OutputFormats")
                                                                        : std::string("ItemFormats");
                         });

}  // namespace
}  // namespace faults_test
