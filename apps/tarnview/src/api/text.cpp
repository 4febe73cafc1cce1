#include "api/text.hpp"

#include <cstring>

#include <tarn/base64.hpp>

namespace api::text {

std::string base64(std::string_view bytes) { return tarn::base64(bytes); }

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace api::text
