#pragma once
// Byte and text helpers of the monitor client.
#include <string>
#include <string_view>

namespace api::text {

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence (the longest prefix of a
// valid one, or a single byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool utf8_valid(std::string_view bytes) noexcept;

// The operating system's text for an errno value.
std::string os_error(int err);

}  // namespace api::text
