/*
 * Estimates the cost of an expression in one pass over its text, with a stack of open parentheses
 * in place of parsing or evaluating it. Numbers, names and operators add 1 to the argument being
 * read; a closing parenthesis turns the finished call into one figure and adds it to the argument
 * around it, so nested taylor and root calls multiply. Malformed text still gives a figure, and
 * only a name spelled while gives none.
 */
#include "platform/host/ExpressionWork.h"

#include <cctype>
#include <string>
#include <vector>

namespace vorel {
namespace {

constexpr double kTaylorTerms = 1000;
constexpr double kRootEvaluations = 1200;

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Letter case is ignored, so WHILE and While are refused as well.
bool IsWhile(std::string_view name) {
  if (name.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != "while"[i]) return false;
  return true;
}

// One open parenthesis: the function it calls ("" for grouping), the work
// of its finished arguments and of the one being read.
struct Call {
  std::string function;
  std::vector<double> arguments;
  double current = 0;
};

// Only the first argument is repeated, the others count once: taylor(x*2, 1) has arguments of 3
// and 1, which gives 1 + 1000 * (1 + 3) + 1 = 4002.
double Finish(const Call& call) {
  const std::vector<double>& a = call.arguments;
  double rest = 0;
  for (size_t i = 1; i < a.size(); ++i) rest += a[i];
  const double first = a.empty() ? 0 : a[0];
  if (call.function == "taylor") return 1 + kTaylorTerms * (1 + first) + rest;
  if (call.function == "root") return 1 + kRootEvaluations * (1 + first) + rest;
  if (call.function.empty()) return first + rest;
  return 1 + first + rest;
}

}  // namespace

std::optional<double> ExpressionWork(std::string_view text) {
  // The bottom entry stands for the text outside all parentheses and is never popped, so
  // open.back() is valid throughout.
  std::vector<Call> open(1);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (IsNameStart(c)) {
      const size_t from = i;
      while (i < text.size() && IsNameChar(text[i])) ++i;
      const std::string_view name = text.substr(from, i - from);
      // The parser takes a name as a function whatever stands between it
      // and the next '(', so while is refused wherever it appears.
      if (IsWhile(name)) return std::nullopt;
      size_t next = i;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
      if (next < text.size() && text[next] == '(') {
        open.push_back(Call{std::string(name), {}, 0});
        i = next + 1;
      } else {
        open.back().current += 1;
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      while (i < text.size() && (IsNameChar(text[i]) || text[i] == '.')) {
        const char d = text[i++];
        // A sign straight after an e belongs to the number, so 1e-3 counts 1 and not 3.
        if ((d == 'e' || d == 'E') && i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      }
      open.back().current += 1;
    } else if (c == '(') {
      open.emplace_back();
      ++i;
    } else if (c == ',') {
      open.back().arguments.push_back(open.back().current);
      open.back().current = 0;
      ++i;
    } else if (c == ')') {
      // A ')' with nothing open is skipped, which keeps the bottom entry in place.
      if (open.size() > 1) {
        Call call = std::move(open.back());
        open.pop_back();
        call.arguments.push_back(call.current);
        open.back().current += Finish(call);
      }
      ++i;
    } else {
      open.back().current += 1;  // an operator
      ++i;
    }
  }
  while (open.size() > 1) {  // unclosed: as if closed at the end
    Call call = std::move(open.back());
    open.pop_back();
    call.arguments.push_back(call.current);
    open.back().current += Finish(call);
  }
  double work = open.back().current;
  // Commas outside parentheses have moved finished work into the bottom entry's arguments, so
  // these are added too.
  for (double a : open.back().arguments) work += a;
  return work;
}

}  // namespace vorel
