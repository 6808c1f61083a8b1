// The work bound of filter expressions, found from their text.
#include <gtest/gtest.h>

#include "platform/host/ExpressionWork.h"

namespace {

// Checks a table of expression texts against the work bound computed from each. A loop multiplies
// its body's cost plus one by its round limit: taylor(X,1) gives 1 + 1000 * 2 + 1 = 2002, which
// the nested case then uses as its inner cost.
TEST(ExpressionWork, CountsTermsLoopsAtTheirBoundAndRefusesWhile) {
  struct Case {
    const char* text;
    double work;  // -1 = unbounded
  } cases[] = {
      {"1", 1},
      {"X+Y", 3},
      {"lum(X,Y)", 3},
      {"  128 + 0.5 * ( X - W / 2 ) ", 9},
      {"1e3*2", 3},
      {"2.5e-3", 1},
      {"0x1F", 1},
      {"taylor(X,1)", 1 + 1000 * 2 + 1},
      {"taylor (X, 1)", 1 + 1000 * 2 + 1},
      {"taylor(taylor(X,1),1)", 1 + 1000 * (1 + 2002) + 1},
      {"root(X-3,10)", 1 + 1200 * 4 + 1},
      {"st(0, X); ld(0)", 3 + 1 + 2},
      {"if(gt(X,1)", 1 + 3},  // unclosed: counted as if closed
      {"1)+(2", 3},         // a stray ')' is ignored
      {"while(1,1)", -1},
      {"WHILE (1, 1)", -1},
      {"if(gt(X,1), while(0,0), 1)", -1},
      {"while", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> work = vorel::ExpressionWork(c.text);
    if (c.work < 0) {
      EXPECT_FALSE(work.has_value());
    } else {
      // ASSERT rather than EXPECT, as the next line dereferences the optional.
      ASSERT_TRUE(work.has_value());
      EXPECT_EQ(*work, c.work);
    }
  }
}

}  // namespace
