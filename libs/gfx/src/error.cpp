/*
 * Turns an error into display text by putting a fixed prefix, chosen by its kind, before its
 * message.
 */
#include <gfx/error.hpp>

namespace gfx::error {

std::string Error::to_string() const {
  const char* prefix = "";
  switch (kind) {
    case Kind::InvalidInput: prefix = "invalid input: "; break;
    case Kind::Terminal: prefix = "terminal: "; break;
    case Kind::Window: prefix = "window: "; break;
    case Kind::Io: prefix = "io: "; break;
  }
  return prefix + message;
}

}  // namespace gfx::error
