#pragma once
// What the parser reports: one value per kind of command-line failure, each
// with the message a user sees.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace command::error {

class CommandError {
 public:
  struct MissingRequiredFlag {
    std::string long_name;
    std::string short_name;
    std::string help;
    std::string command;
  };
  struct UnknownFlag {
    std::string flag;
    std::string command;
    std::vector<std::string> available;
  };
  struct MissingSubcommand {
    std::string command;
    std::vector<std::string> available;
  };
  struct UnknownSubcommand {
    std::string subcommand;
    std::string command;
    std::vector<std::string> available;
  };
  struct WrongPositionalCount {
    std::string command;
    std::uint64_t expected = 0;
    std::uint64_t provided = 0;
  };
  struct FlagParse {
    std::string argument;
    std::string message;
  };
  struct Execution {
    std::string message;
  };
  using Variant = std::variant<MissingRequiredFlag, UnknownFlag, MissingSubcommand,
                               UnknownSubcommand, WrongPositionalCount, FlagParse, Execution>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CommandError(V&& v) : value_(std::forward<V>(v)) {}

  const Variant& value() const noexcept { return value_; }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }

  // The text shown to the user, without a trailing line break.
  std::string message() const;

 private:
  Variant value_;
};

// At most three candidates close to `input`, each written "--" + candidate.
std::vector<std::string> find_suggestions(std::string_view input,
                                          const std::vector<std::string>& candidates);

}  // namespace command::error

namespace command {
using error::CommandError;
}  // namespace command
