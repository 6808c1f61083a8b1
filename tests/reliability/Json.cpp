/*
 * Turns JSON text into a tree of Json values by recursive descent and looks values up in it. Parse
 * runs a JsonParser, whose methods share one cursor, at_, into the text: Value reads whatever
 * starts there and calls itself for members and elements. Any mismatch throws, and Parse turns the
 * exception into a null value plus a message. Lookups that miss give a shared null, so chained
 * lookups need no checks in between.
 */
#include "tests/reliability/Json.h"

#include <cstdlib>
#include <stdexcept>

namespace reliability {

namespace {
const Json kNullValue;
}

// Holds the text by reference, so the string must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  Json Document() {
    Json v = Value();
    Space();
    // Only whitespace may follow the value: "1 2" fails here at offset 2.
    if (at_ != s_.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " at offset " + std::to_string(at_));
  }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  bool Take(const char* word) {
    const std::string w(word);
    if (s_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  Json Value() {
    Space();
    if (at_ >= s_.size()) Fail("end of text");
    Json v;
    const char c = s_[at_];
    if (c == '{') {
      v.kind_ = Json::Kind::kObject;
      ++at_;
      Space();
      // The empty object is handled before the loop because the loop insists on a key; hence
      // {"a":1,} fails too.
      if (at_ < s_.size() && s_[at_] == '}') { ++at_; return v; }
      for (;;) {
        Space();
        if (at_ >= s_.size() || s_[at_] != '"') Fail("object key expected");
        std::string key = String();
        Space();
        if (at_ >= s_.size() || s_[at_] != ':') Fail("':' expected");
        ++at_;
        // A repeated key overwrites the earlier value, so the last one wins.
        v.members_[key] = Value();
        Space();
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        if (at_ < s_.size() && s_[at_] == '}') { ++at_; return v; }
        Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.kind_ = Json::Kind::kArray;
      ++at_;
      Space();
      if (at_ < s_.size() && s_[at_] == ']') { ++at_; return v; }
      for (;;) {
        v.items_.push_back(Value());
        Space();
        if (at_ < s_.size() && s_[at_] == ',') { ++at_; continue; }
        if (at_ < s_.size() && s_[at_] == ']') { ++at_; return v; }
        Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind_ = Json::Kind::kString;
      v.text_ = String();
      return v;
    }
    if (Take("true")) { v.kind_ = Json::Kind::kBool; v.boolean_ = true; return v; }
    if (Take("false")) { v.kind_ = Json::Kind::kBool; return v; }
    // A fresh Json is already null.
    if (Take("null")) return v;
    char* end = nullptr;
    v.number_ = std::strtod(s_.c_str() + at_, &end);
    if (end == s_.c_str() + at_) Fail("value expected");
    // strtod finds the number's end itself: for "[12.5]" it starts at 1, stops at the bracket, and
    // at_ becomes 5.
    at_ = static_cast<size_t>(end - s_.c_str());
    v.kind_ = Json::Kind::kNumber;
    return v;
  }
  // A quoted string; \uXXXX escapes below 0x80 only (the tool writes others as UTF-8).
  std::string String() {
    // Callers have checked that at_ is on the opening quote.
    ++at_;
    std::string out;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c == '\\') {
        if (at_ >= s_.size()) Fail("escape at end");
        const char e = s_[at_++];
        switch (e) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u':
            if (at_ + 4 > s_.size()) Fail("short \\u escape");
            c = static_cast<char>(std::strtol(s_.substr(at_, 4).c_str(), nullptr, 16));
            at_ += 4;
            break;
          // Covers the escaped quote, backslash and slash, which stand for themselves. An escaped
          // quote is already consumed here, so it can't end the loop.
          default: c = e;
        }
      }
      out += c;
    }
    if (at_ >= s_.size()) Fail("unterminated string");
    ++at_;
    return out;
  }

  const std::string& s_;
  size_t at_ = 0;
};

Json Json::Parse(const std::string& text, std::string* error) {
  try {
    return JsonParser(text).Document();
  } catch (const std::exception& e) {
    // Written only on failure, so the caller should pass an empty string. It also tells a failure
    // from the valid text "null".
    if (error != nullptr) *error = e.what();
    return Json();
  }
}

const Json& Json::operator[](const std::string& key) const {
  if (kind_ != Kind::kObject) return kNullValue;
  auto it = members_.find(key);
  return it == members_.end() ? kNullValue : it->second;
}

const Json& Json::operator[](size_t index) const {
  if (kind_ != Kind::kArray || index >= items_.size()) return kNullValue;
  return items_[index];
}

}  // namespace reliability
