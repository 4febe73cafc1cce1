#pragma once
// The state of one requested data set: the request is under way, its record
// arrived, or it failed with a text. The application keeps each data set as
// an optional Loadable; absent means it was never requested.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <tarn/result.hpp>

namespace state {

template <class T>
struct Loadable {
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct Loaded {
    T value;
    bool operator==(const Loaded&) const = default;
  };
  struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Loading, Loaded, Failed> v;

  Loadable(Loading l = {}) : v(l) {}
  Loadable(Loaded l) : v(std::move(l)) {}
  Loadable(Failed f) : v(std::move(f)) {}

  // A finished request's result, stored as it is.
  static Loadable of(tarn::Result<T, std::string>&& r) {
    if (r) return Loaded{std::move(r).value()};
    return Failed{std::move(r).error()};
  }

  bool is_loading() const noexcept { return std::holds_alternative<Loading>(v); }
  // The record while it is loaded, else null.
  const T* loaded() const noexcept {
    const auto* l = std::get_if<Loaded>(&v);
    return l ? &l->value : nullptr;
  }
  T* loaded() noexcept {
    auto* l = std::get_if<Loaded>(&v);
    return l ? &l->value : nullptr;
  }
  // The error text while it is failed, else null.
  const std::string* failed() const noexcept {
    const auto* f = std::get_if<Failed>(&v);
    return f ? &f->error : nullptr;
  }

  bool operator==(const Loadable&) const = default;
};

}  // namespace state
