#pragma once
// Byte and text helpers of the monitor client.
#include <string>
#include <string_view>

namespace api::text {

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// The operating system's text for an errno value.
std::string os_error(int err);

}  // namespace api::text
