/*
 * Holds a JSON value that may be absent, owned through a unique_ptr whose null state means empty.
 * Copies clone the whole JSON, while moves only hand over the pointer and leave the source empty.
 * Emptiness is not the same as JSON null, which is a held value.
 */
#include "state/types/records.hpp"

#include <cassert>

#include <nlohmann/json.hpp>

namespace state::types {

OptionalJson::OptionalJson() noexcept = default;
OptionalJson::OptionalJson(std::nullopt_t) noexcept {}
OptionalJson::OptionalJson(const nlohmann::json& v) : v_(std::make_unique<nlohmann::json>(v)) {}
OptionalJson::OptionalJson(nlohmann::json&& v) : v_(std::make_unique<nlohmann::json>(std::move(v))) {}
OptionalJson::OptionalJson(const OptionalJson& o)
    : v_(o.v_ ? std::make_unique<nlohmann::json>(*o.v_) : nullptr) {}
OptionalJson::OptionalJson(OptionalJson&& o) noexcept = default;
OptionalJson& OptionalJson::operator=(const OptionalJson& o) {
  // The clone is made before the old value is released, so a throwing allocation leaves this
  // object unchanged.
  if (this != &o) v_ = o.v_ ? std::make_unique<nlohmann::json>(*o.v_) : nullptr;
  return *this;
}
OptionalJson& OptionalJson::operator=(OptionalJson&& o) noexcept = default;
OptionalJson::~OptionalJson() = default;

const nlohmann::json& OptionalJson::value() const {
  // Callers check for a value first, because NDEBUG builds drop the assert.
  assert(v_);
  return *v_;
}
nlohmann::json& OptionalJson::value() {
  assert(v_);
  return *v_;
}
nlohmann::json& OptionalJson::emplace(nlohmann::json&& v) {
  v_ = std::make_unique<nlohmann::json>(std::move(v));
  return *v_;
}
void OptionalJson::reset() noexcept { v_.reset(); }

bool operator==(const OptionalJson& a, const OptionalJson& b) {
  if (!a.v_ || !b.v_) return !a.v_ && !b.v_;
  return *a.v_ == *b.v_;
}

}  // namespace state::types
