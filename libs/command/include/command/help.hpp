#pragma once
// The help text of a command.
#include <string>

#include <command/types.hpp>

namespace command::help {

class HelpFormatter {
 public:
  // The help text; every line ends in a line feed.
  static std::string format(const Command& command);
  // Writes the help text to standard output.
  static void display(const Command& command);
};

}  // namespace command::help

namespace command {
using help::HelpFormatter;
}  // namespace command
