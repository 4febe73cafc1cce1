// The accounts file's reader and writer. A file that reads must write back
// to a text that reads as the same accounts and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/accounts.hpp"

namespace acc = api::accounts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = acc::parse(text);
  if (!file.ok()) return 0;
  // What was read is UTF-8, so it can be written.
  const auto written = acc::render(*file);
  if (!written.ok()) std::abort();
  const auto back = acc::parse(*written);
  if (!back.ok() || *back != *file) std::abort();
  const auto again = acc::render(*back);
  if (!again.ok() || *again != *written) std::abort();
  return 0;
}
