// What an import or export could not carry over, one line each. Nothing is
// dropped without a line here; the command prints them, and --strict turns
// any of them into a failure before anything is written.
#pragma once

#include <string>
#include <vector>

namespace seix::interchange {

class Warnings {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace seix::interchange
