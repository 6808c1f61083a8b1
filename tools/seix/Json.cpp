/*
 * Converts doubles to JSON values and JSON values to text.
 */
#include "tools/seix/Json.h"

#include <cmath>

namespace seix {

Json JsonNumber(double v) {
  if (!std::isfinite(v)) return nullptr;
  constexpr double kExactInteger = 9007199254740992.0;  // 2^53
  // The range test runs first, so the cast cannot overflow int64_t.
  if (std::fabs(v) < kExactInteger && v == std::floor(v)) return static_cast<int64_t>(v);
  return v;
}

std::string JsonText(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace seix
