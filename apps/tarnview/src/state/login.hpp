#pragma once
// The login form shown until a connection is installed: the address and
// password as typed and where the login attempt stands.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace state {

// A monitor on this machine, the usual place for one.
inline constexpr std::string_view DEFAULT_MONITOR_URL = "http://localhost:18081";

struct LoginStatus {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };

  std::variant<Idle, Connecting, Error> v;

  LoginStatus(Idle i = {}) : v(i) {}
  LoginStatus(Connecting c) : v(c) {}
  LoginStatus(Error e) : v(std::move(e)) {}

  bool is_connecting() const noexcept { return std::holds_alternative<Connecting>(v); }
  // The error text, else null.
  const std::string* error() const noexcept {
    const auto* e = std::get_if<Error>(&v);
    return e ? &e->text : nullptr;
  }

  bool operator==(const LoginStatus&) const = default;
};

struct LoginForm {
  std::string url{DEFAULT_MONITOR_URL};
  std::string password;
  LoginStatus status;

  bool operator==(const LoginForm&) const = default;
};

}  // namespace state
