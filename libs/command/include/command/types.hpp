#pragma once
// The command model: a tree of commands whose leaves carry the description
// of their flags and positional arguments and the handler that runs them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarn/result.hpp>

namespace command::types {

// Flags as typed (key without its leading dashes) to the values after them.
using FlagMap = std::map<std::string, std::vector<std::string>>;
using Positionals = std::vector<std::string>;
// Success, or the handler's error text.
using RunResult = tarn::Result<void, std::string>;
using Handler = std::function<RunResult(const FlagMap&, const Positionals&)>;

struct FlagMeta {
  std::string name;
  std::string short_name;
  std::string help;
  std::string value_name;
  bool required = false;
  bool is_switch = false;

  FlagMeta(std::string name, std::string short_name, std::string help, bool required);

  // Whether `key` (as typed, without dashes) names this flag. An empty key
  // names no flag, so a lone "-" or "--" never stands for a flag whose short
  // name was left empty.
  bool matches(std::string_view key) const noexcept;
};

struct PositionalMeta {
  std::string name;
  std::string description;
};

class DynCommandSpec {
 public:
  virtual ~DynCommandSpec() = default;
  virtual std::span<const FlagMeta> flags() const = 0;
  virtual std::span<const PositionalMeta> positional_metadata() const = 0;
  virtual std::uint64_t num_positional_args() const = 0;
  virtual std::uint64_t num_optional_positional_args() const = 0;
  virtual RunResult run(const FlagMap& flags, const Positionals& positionals) const = 0;
};

class ClosureCommandSpec final : public DynCommandSpec {
 public:
  // No flags, no positionals, a handler that succeeds.
  ClosureCommandSpec();
  ClosureCommandSpec(std::vector<FlagMeta> flags, std::vector<PositionalMeta> positional_metadata,
                     Handler handler, std::uint64_t num_positional_args,
                     std::uint64_t num_optional_positional_args);

  // Deep copy of `spec`'s description; its handler forwards to `spec`'s run.
  static ClosureCommandSpec from_dyn(std::shared_ptr<const DynCommandSpec> spec);

  std::span<const FlagMeta> flags() const override { return flags_; }
  std::span<const PositionalMeta> positional_metadata() const override {
    return positional_metadata_;
  }
  std::uint64_t num_positional_args() const override { return num_positional_args_; }
  std::uint64_t num_optional_positional_args() const override {
    return num_optional_positional_args_;
  }
  RunResult run(const FlagMap& flags, const Positionals& positionals) const override;

  const std::shared_ptr<const Handler>& handler() const { return handler_; }

  std::vector<FlagMeta>& mutable_flags() { return flags_; }
  std::vector<PositionalMeta>& mutable_positional_metadata() { return positional_metadata_; }
  void set_handler(Handler handler);
  void set_num_positional_args(std::uint64_t n) { num_positional_args_ = n; }
  void set_num_optional_positional_args(std::uint64_t n) { num_optional_positional_args_ = n; }

 private:
  std::vector<FlagMeta> flags_;
  std::vector<PositionalMeta> positional_metadata_;
  std::shared_ptr<const Handler> handler_;
  std::uint64_t num_positional_args_ = 0;
  std::uint64_t num_optional_positional_args_ = 0;
};

class Command {
 public:
  struct Leaf {
    std::string name;
    std::string about;
    std::shared_ptr<const DynCommandSpec> spec;
  };
  struct Parent {
    std::string name;
    std::string about;
    std::vector<Command> subcommands;
  };

  // A leaf with the default specification.
  Command(std::string_view name, std::string_view about);
  // A leaf with the given specification.
  Command(std::string name, std::string about, std::shared_ptr<const DynCommandSpec> spec);
  static Command parent(std::string name, std::string about, std::vector<Command> subcommands);

  // Builders: on a leaf they replace the command spec with a new one; a
  // parent comes back unchanged.
  [[nodiscard]] Command flag(FlagMeta flag) &&;
  [[nodiscard]] Command flag(FlagMeta flag) const&;
  [[nodiscard]] Command handler(Handler handler) &&;
  [[nodiscard]] Command handler(Handler handler) const&;

  bool is_leaf() const noexcept { return std::holds_alternative<Leaf>(form_); }
  const Leaf* leaf() const noexcept { return std::get_if<Leaf>(&form_); }
  const Parent* parent() const noexcept { return std::get_if<Parent>(&form_); }
  // The whole name, as shown in help and errors.
  const std::string& name() const noexcept;
  const std::string& about() const noexcept;
  // A leaf's flags (none for a parent).
  std::span<const FlagMeta> flags() const;

  RunResult run(const FlagMap& flags, const Positionals& positionals) const;
  // The first word of the name; the program stops on a name without one.
  std::string get_name() const;
  std::vector<std::string> get_flag_names() const;
  std::vector<std::string> get_subcommand_names() const;
  std::vector<FlagMeta> get_missing_required_flags(const FlagMap& flags) const;
  void normalize_flags(FlagMap& flags) const;

 private:
  explicit Command(Parent p) : form_(std::move(p)) {}
  std::variant<Leaf, Parent> form_;
};

}  // namespace command::types

namespace command {
using types::ClosureCommandSpec;
using types::Command;
using types::DynCommandSpec;
using types::FlagMap;
using types::FlagMeta;
using types::Handler;
using types::PositionalMeta;
using types::Positionals;
using types::RunResult;
}  // namespace command
