#pragma once
// The graphics library's error: one message under one of four kinds.
#include <cstdint>
#include <string>

#include <tarn/result.hpp>

namespace gfx::error {

struct Error {
  enum class Kind : std::uint8_t { InvalidInput, Terminal, Window, Io };

  Kind kind;
  std::string message;

  static Error InvalidInput(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static Error Terminal(std::string m) { return {Kind::Terminal, std::move(m)}; }
  static Error Window(std::string m) { return {Kind::Window, std::move(m)}; }
  static Error Io(std::string m) { return {Kind::Io, std::move(m)}; }

  // Display form: the kind's fixed prefix, then the message.
  std::string to_string() const;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tarn::Result<T, Error>;

}  // namespace gfx::error
