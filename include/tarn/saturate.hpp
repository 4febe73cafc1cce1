#pragma once
// Float-to-integer conversion that never invokes undefined behaviour:
// NaN gives 0, values beyond the target range clamp to its ends, and the
// fraction is cut toward zero. Every float-to-integer conversion goes here.
#include <cmath>
#include <concepts>
#include <limits>

namespace tarn {

template <std::integral I, std::floating_point F>
constexpr I sat_cast(F v) noexcept {
  if (v != v) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() may round up when converted to F; compare with >= against that.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Rounds half away from zero, then saturates.
template <std::integral I, std::floating_point F>
inline I sat_round(F v) noexcept {
  return sat_cast<I>(std::round(v));
}

template <std::integral I, std::floating_point F>
inline I sat_floor(F v) noexcept {
  return sat_cast<I>(std::floor(v));
}

template <std::integral I, std::floating_point F>
inline I sat_ceil(F v) noexcept {
  return sat_cast<I>(std::ceil(v));
}

}  // namespace tarn
