#pragma once
// The saturating conversion of saturate.hpp four lanes at a time, for vector
// loops that turn whole floats into indices. Kept apart from the scalar form
// because it relies on the compiler's vector extensions.
#include <bit>
#include <cstdint>
#include <limits>

#include <tarn/saturate.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

using F32x4 = float __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));

// Each lane exactly as sat_cast<std::int32_t>. With SSE2 the hardware
// conversion gives 0x80000000 for NaN and for lanes out of range, which
// is INT32_MIN already for those below; the others are mended after. Without
// it, lanes are made finite and in range before the conversion itself, so
// none of it is undefined.
// Inlined by force: a call from a vector loop spills every live lane
// register, which costs more than the conversion.
[[gnu::always_inline]] inline I32x4 sat_cast_i32x4(F32x4 v) noexcept {
  constexpr float hi = 2147483648.0f;  // INT32_MAX rounded up, as sat_cast compares
#if defined(__SSE2__)
  const __m128 f = std::bit_cast<__m128>(v);
  const __m128i r = _mm_cvttps_epi32(f);
  const __m128i big = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(hi)));
  const __m128i number = _mm_castps_si128(_mm_cmpord_ps(f, f));
  return std::bit_cast<I32x4>(_mm_and_si128(_mm_xor_si128(r, big), number));
#else
  constexpr float lo = -2147483648.0f;  // INT32_MIN, exact
  constexpr float top = 2147483520.0f;  // the largest float below 2^31
  const F32x4 zero = {0, 0, 0, 0};
  const F32x4 los = {lo, lo, lo, lo}, tops = {top, top, top, top}, his = {hi, hi, hi, hi};
  F32x4 c = v == v ? v : zero;
  c = c < los ? los : c;
  c = c > tops ? tops : c;
  const I32x4 r = __builtin_convertvector(c, I32x4);
  const std::int32_t m = std::numeric_limits<std::int32_t>::max();
  return v >= his ? I32x4{m, m, m, m} : r;
#endif
}

}  // namespace tarn
