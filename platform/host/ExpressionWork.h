// How much work one evaluation of a libavutil expression (the language of
// filter options such as geq's lum_expr or hue's h) can take, found from its
// text without evaluating it. Effects evaluate their expressions once a
// frame, or once a pixel (geq), so an expression whose work has no bound
// would hang a render, and a bounded one can still cost minutes a frame.
//
//   term                         work
//   a number, a constant, a variable, an operator   1
//   f(a, b, ...)                 1 + work(a) + work(b) + ...
//   taylor(e, x[, id])           1000 * (1 + work(e)) + work(x) + work(id)
//   root(e, max)                 1200 * (1 + work(e)) + work(max)
//   while(cond, e)               unbounded
//
// taylor sums at most 1000 terms; root samples at most 1025 points and then
// bisects, below 1200 evaluations in all. while repeats as long as its
// condition holds, which nothing bounds.
#pragma once

#include <optional>
#include <string_view>

namespace vorel {

// The work of one evaluation of `text`, or nullopt when it uses while().
// Text that is not a valid expression still gets a figure (the filter
// refuses it when it parses it).
std::optional<double> ExpressionWork(std::string_view text);

}  // namespace vorel
