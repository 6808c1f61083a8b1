#include <gtest/gtest.h>
TEST(SavePlaceholder, Builds) { SUCCEED(); }
