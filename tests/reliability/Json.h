// A small JSON reader for the tool's machine-readable output (seix info
// --json): objects, arrays, strings, numbers, booleans and null.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace reliability {

class Json {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // Parses `text`; on malformed text the result is null and `error` says where.
  static Json Parse(const std::string& text, std::string* error = nullptr);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // Member `key` of an object, or a null value when absent or not an object.
  const Json& operator[](const std::string& key) const;
  // Element `index` of an array, or a null value.
  const Json& operator[](size_t index) const;
  size_t size() const { return kind_ == Kind::kArray ? items_.size() : members_.size(); }
  double Number() const { return number_; }
  int64_t Int() const { return static_cast<int64_t>(number_); }
  bool Bool() const { return boolean_; }
  const std::string& Text() const { return text_; }

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<Json> items_;
  std::map<std::string, Json> members_;
};

}  // namespace reliability
