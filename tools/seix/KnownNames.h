// The names a seix project may use: every element with the element it sits
// under and its attributes with their value types. Only `seix check` reads
// this table; the module's reader is the authority on what names mean.
#pragma once

#include <string>
#include <vector>

namespace seix {

enum class ValueType { kInteger, kInteger16, kBoolean, kNumber, kString };

struct KnownAttribute {
  const char* name;
  ValueType type;
  bool required;
};

struct KnownElement {
  const char* name;
  const char* parent;  // "" for the document
  std::vector<KnownAttribute> attributes;
};

const std::vector<KnownElement>& KnownElements();

// The element of `name` under `parent`, or null.
const KnownElement* FindKnownElement(const std::string& name, const std::string& parent);

// The candidate nearest to `word` by edit distance when it is close enough
// to be a likely typo (at most a third of its length, at least 1), else "".
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates);

size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace seix
