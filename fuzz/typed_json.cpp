// The strict decoder of monitor replies. The first byte picks the record
// type ('0' to '8', or any byte modulo 9), the rest is the reply. A reply the
// decoder takes must be JSON that nlohmann takes too, and a refusal must say
// where it stopped. An unknown field's value is only checked for its form, so
// a number too large for a double may stand there: nlohmann refuses that one
// (its error 406) although it is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/types/decode.hpp"

namespace st = state::types;

namespace {

template <class T>
void decode(std::string_view text) {
  const auto r = st::decode<T>(text);
  if (r.ok()) {
    if (!nlohmann::json::accept(text)) {
      try {
        (void)nlohmann::json::parse(text);
      } catch (const nlohmann::json::out_of_range& e) {
        if (e.id == 406) return;
      } catch (const nlohmann::json::exception&) {
      }
      std::abort();
    }
  } else if (r.error().find(" at line ") == std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned kind = data[0] >= '0' && data[0] <= '8' ? data[0] - '0' : data[0] % 9u;
  switch (kind) {
    case 0: decode<std::vector<st::Entry>>(text); break;
    case 1: decode<std::vector<st::SearchHit>>(text); break;
    case 2: decode<st::Stats>(text); break;
    case 3: decode<st::Transfers>(text); break;
    case 4: decode<st::ActivityPage>(text); break;
    case 5: decode<st::JobsResponse>(text); break;
    case 6: decode<st::Job>(text); break;
    case 7: decode<st::RemoteConfig>(text); break;
    default: decode<st::StorageInfo>(text); break;
  }
  return 0;
}
