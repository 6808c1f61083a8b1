// A minimal JSON writer for machine-readable output: objects and arrays are
// opened and closed explicitly, commas and string escaping are handled here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace seix {

class JsonWriter {
 public:
  JsonWriter& BeginObject(const char* key = nullptr);
  JsonWriter& EndObject();
  JsonWriter& BeginArray(const char* key = nullptr);
  JsonWriter& EndArray();
  JsonWriter& Value(const char* key, const std::string& v);
  JsonWriter& Value(const char* key, const char* v) { return Value(key, std::string(v)); }
  JsonWriter& Value(const char* key, int64_t v);
  JsonWriter& Value(const char* key, int32_t v) { return Value(key, static_cast<int64_t>(v)); }
  JsonWriter& Value(const char* key, uint32_t v) { return Value(key, static_cast<int64_t>(v)); }
  JsonWriter& Value(const char* key, double v);
  JsonWriter& Value(const char* key, bool v);

  const std::string& text() const { return out_; }

 private:
  void Key(const char* key);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
};

std::string JsonEscape(const std::string& s);

}  // namespace seix
