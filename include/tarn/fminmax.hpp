#pragma once
// std::fmin and std::fmax with the very results of the C library's, NaN
// and signed zeros included, inlined: the library's are calls, which the
// compiler may not turn into minss and maxss, as those treat NaN and
// equal operands otherwise. A NaN operand gives the other one; equal
// operands (−0 and +0 among them) give the second, as the library does on
// x86-64.
#include <concepts>

namespace tarn {

template <std::floating_point F>
constexpr F fmin(F x, F y) noexcept {
  return (x < y || y != y) ? x : y;
}

template <std::floating_point F>
constexpr F fmax(F x, F y) noexcept {
  return (x > y || y != y) ? x : y;
}

}  // namespace tarn
