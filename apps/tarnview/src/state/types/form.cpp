/*
 * Carries the sync and cache settings from a loaded config into editable text and back into a JSON
 * request body. from_config writes the five texts and keeps the config itself, and to_body parses
 * them again, comparing against that kept config to avoid losing digits. The parsers append to a
 * shared error list and return nothing on failure, so one attempt can report several bad fields
 * together.
 */
#include "state/types/form.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tarn/decimal.hpp>
#include <tarn/saturate.hpp>
#include <tarn/text.hpp>

namespace state::types {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be lower case, since just the bytes of `a` are folded. Folding covers ASCII
// letters alone.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text, std::string_view label,
                                       std::vector<std::string>& errors) {
  std::string_view s = tarn::text::trim(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  // An empty text, or a lone "+", has no digits for the loop to refuse, so it is refused here.
  bool ok = !s.empty();
  for (char c : s) {
    if (!is_digit(c)) {
      ok = false;
      break;
    }
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. At v =
    // 1844674407370955161 a digit 5 still fits and gives the largest value, while a digit 6 fails.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      ok = false;
      break;
    }
    v = v * 10 + d;
  }
  if (!ok) {
    errors.push_back(fmt::format("{}: not a whole number", label));
    return std::nullopt;
  }
  return v;
}

std::optional<double> parse_f64(std::string_view text, std::string_view label,
                                std::vector<std::string>& errors) {
  std::string_view s = tarn::text::trim(text);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // These words are accepted here because size_text can write them; to_body is what refuses a
  // value that is not finite.
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const std::optional<double> v = tarn::read_decimal<double>(s);
  if (!v) {
    errors.push_back(fmt::format("{}: not a number", label));
    return std::nullopt;
  }
  return neg ? -*v : *v;
}

std::string size_text(double gb) {
  // NaN and the infinities go first: the whole-number test below subtracts, and infinity minus
  // infinity is NaN, so it could not recognise them.
  if (std::isnan(gb)) return "NaN";
  if (std::isinf(gb)) return gb > 0 ? "inf" : "-inf";
  // Whole sizes lose their fraction and others are rounded to two places: 50.0 gives "50" and
  // 0.333 gives "0.33".
  if (gb - std::trunc(gb) == 0) return fmt::format("{}", tarn::sat_cast<std::uint64_t>(gb));
  return fmt::format("{:.2f}", gb);
}

std::string* ConfigForm::field(std::size_t index) noexcept {
  switch (index) {
    case 0: return &remote_sync;
    case 1: return &local_sync;
    case 2: return &cache_target;
    case 3: return &cache_max;
    case 4: return &evict_buffer;
    default: return nullptr;
  }
}

const std::string* ConfigForm::field(std::size_t index) const noexcept {
  // The other overload just picks an address and writes nothing, and its result becomes const
  // again on return.
  return const_cast<ConfigForm*>(this)->field(index);
}

ConfigForm ConfigForm::from_config(const RemoteConfig& config) {
  ConfigForm f;
  f.remote_sync = fmt::format("{}", config.remote_sync_interval_secs);
  f.local_sync = fmt::format("{}", config.local_sync_interval_secs);
  f.cache_target = size_text(config.cache_target_gb);
  f.cache_max = size_text(config.cache_max_gb);
  f.evict_buffer = size_text(config.cache_evict_buffer_gb);
  // Kept at full precision, because the size texts above may have been rounded.
  f.loaded = config;
  return f;
}

tarn::Result<nlohmann::json, std::string> ConfigForm::to_body() const {
  std::vector<std::string> errors;
  auto remote = parse_u64(remote_sync, "remote sync interval", errors);
  auto local = parse_u64(local_sync, "local sync interval", errors);

  // A size whose text is still what from_config wrote keeps the loaded value
  // exactly (0.333 shows as "0.33" but is saved as 0.333). A size that is
  // not finite cannot be sent, so it fails like a text that is no number.
  auto size = [&](const std::string& text, const char* label,
                  double RemoteConfig::*member) -> std::optional<double> {
    auto v = parse_f64(text, label, errors);
    if (!v) return v;
    // Compares the text byte for byte, so even an added space counts as an edit: " 0.33" is then
    // sent as 0.33, not as the loaded 0.333.
    if (loaded && text == size_text((*loaded).*member)) v = (*loaded).*member;
    if (!std::isfinite(*v)) {
      errors.push_back(fmt::format("{}: not a number", label));
      return std::nullopt;
    }
    return v;
  };
  auto target = size(cache_target, "cache target", &RemoteConfig::cache_target_gb);
  auto max = size(cache_max, "cache max", &RemoteConfig::cache_max_gb);
  auto evict = size(evict_buffer, "evict buffer", &RemoteConfig::cache_evict_buffer_gb);

  // A max of zero or less sets no bound on the target: target 50 with max 0 passes. This runs on
  // the values as typed, before negatives are raised to zero.
  if (target && max && *max > 0 && *target > *max) errors.emplace_back("cache target exceeds cache max");
  if (!errors.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i) joined += "; ";
      joined += errors[i];
    }
    return tarn::err(std::move(joined));
  }

  // Each parse that returned nothing also added an error, so from here on all five optionals hold
  // a value.
  auto at_least_zero = [](double v) { return v > 0 ? v : 0.0; };
  nlohmann::json body = nlohmann::json::object();
  body["cache_evict_buffer_gb"] = at_least_zero(*evict);
  body["cache_max_gb"] = at_least_zero(*max);
  body["cache_target_gb"] = at_least_zero(*target);
  // An interval of 0 is sent as 1.
  body["local_sync_interval_secs"] = std::max<std::uint64_t>(*local, 1);
  body["remote_sync_interval_secs"] = std::max<std::uint64_t>(*remote, 1);
  return body;
}

}  // namespace state::types
