// Machine-readable output of the tool, built with nlohmann-json. Objects
// keep their fields in the order they are set (the order the README
// documents), whole numbers held as doubles print as integers ("fps": 25),
// and text that is not UTF-8 (a project's byte strings may be anything)
// shows its bad bytes as U+FFFD rather than making invalid JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace seix {

using Json = nlohmann::ordered_json;

// `v` as the tool prints numbers: whole values within 2^53 as integers,
// others at full precision, non-finite ones as null.
Json JsonNumber(double v);

// Two-space indented, with a final newline.
std::string JsonText(const Json& value);

}  // namespace seix
