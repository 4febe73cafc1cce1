#pragma once
// Encoding of query values for the monitor's URLs.
#include <string>
#include <string_view>

namespace encoding::url {

// Form encoding of UTF-8 bytes: ASCII letters, digits and "-._~" stay, a
// blank becomes "+", every other byte "%XX" with upper-case hex digits.
std::string url_encode(std::string_view text);

}  // namespace encoding::url
