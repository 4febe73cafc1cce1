// The decoder of any JSON value. What it takes, nlohmann must take as the
// same value, and the value's own text must decode back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/types/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = state::types::decode<nlohmann::json>(text);
  if (!ours.ok()) return 0;
  const auto theirs = nlohmann::json::parse(text, nullptr, false);
  if (theirs.is_discarded() || theirs != *ours) std::abort();
  const auto again = state::types::decode<nlohmann::json>(ours->dump());
  if (!again.ok() || *again != *ours) std::abort();
  return 0;
}
