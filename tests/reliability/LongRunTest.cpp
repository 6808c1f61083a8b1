// A few minutes of timeline of 20 items, constant and uneven frame rates: the
// scaled-down long run that every test run makes. The full hour is SoakTest.cpp (longrun.sh).
#include <gtest/gtest.h>

#include "tests/reliability/LongRun.h"

namespace reliability {
namespace {

TEST(LongRun, TwentyItemsOfMixedAndUnevenRatesStayInStep) {
  LongRunPlan plan;
  plan.items = 20;
  plan.total_ms = 150000;
  plan.prefix_ms = 40000;
  const LongRunResult result = RunLongTimeline(plan, RELIABILITY_MEDIA_DIR);
  ExpectInStep(result);
}

}  // namespace
}  // namespace reliability
