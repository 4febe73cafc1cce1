#pragma once
// Decimal text to a floating-point number without the C locale: strtod reads
// "1.5" as 1 once setlocale(LC_ALL, "") picks a locale with a decimal comma,
// std::from_chars never looks at the locale. This adds what from_chars leaves
// out: the nearest value of a text beyond the type's range.
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarn {

// `text` is digits with an optional "." and fraction (at least one digit in
// all), then an optional exponent ("e" or "E", an optional sign, digits); no
// sign in front. Gives the nearest T: infinity above T's range, zero below
// it. Nothing when the text has any other form.
template <class T>
std::optional<T> read_decimal(std::string_view text) noexcept {
  static_assert(std::numeric_limits<T>::is_iec559);
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (digit(i)) ++i, ++int_digits;
  const std::size_t point = i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (!digit(i)) return std::nullopt;
    constexpr long long kCap = std::numeric_limits<long long>::max() / 20;
    for (; digit(i); ++i)
      if (exponent < kCap) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Beyond the range: the power of ten of the first significant digit says
  // whether the value is too large or too small. All zeros never get here.
  std::size_t k = 0;
  while (k < mantissa_end && (text[k] == '0' || text[k] == '.')) ++k;
  const long long lead = k < point ? static_cast<long long>(point - k) - 1 : -static_cast<long long>(k - point);
  return lead + exponent >= 0 ? std::numeric_limits<T>::infinity() : T{0};
}

}  // namespace tarn
