#pragma once
// The config page's editable form of the monitor's settings, and its field
// parsers. Include <nlohmann/json.hpp> to use the body of to_body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tarn/result.hpp>

#include "state/types/records.hpp"

namespace state::types {

// Parses a whole number (white space around it allowed, optional "+").
// On failure appends "<label>: not a whole number" to `errors`.
std::optional<std::uint64_t> parse_u64(std::string_view text, std::string_view label,
                                       std::vector<std::string>& errors);

// Parses a decimal floating-point number, "inf", "infinity" or "nan".
// On failure appends "<label>: not a number" to `errors`.
std::optional<double> parse_f64(std::string_view text, std::string_view label,
                                std::vector<std::string>& errors);

struct ConfigForm {
  // The five edited texts, fields 0 to 4 in this order.
  std::string remote_sync;
  std::string local_sync;
  std::string cache_target;
  std::string cache_max;
  std::string evict_buffer;
  std::optional<RemoteConfig> loaded;     // settings last filled from or refreshed with
  std::optional<std::string> save_error;  // text of the last rejected save
  bool edited = false;                    // a text changed since the form was filled
  bool saving = false;                    // a save request is under way

  static constexpr std::size_t kFieldCount = 5;

  // Text of field `index` (0 to 4), or nullptr for any other index.
  std::string* field(std::size_t index) noexcept;
  const std::string* field(std::size_t index) const noexcept;

  static ConfigForm from_config(const RemoteConfig& config);

  // The body for "/api/config", or every problem of the form in one text.
  tarn::Result<nlohmann::json, std::string> to_body() const;
};

// How from_config writes a size: whole values as integers ("10"), others
// with two decimals ("2.50"); "NaN", "inf" and "-inf" for the rest.
std::string size_text(double gb);

}  // namespace state::types
