#pragma once
// The program's start: logging, the command line and its six flags, the
// monitor named on the command line or in the environment, and the backend
// the application runs in. Main thread, once.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <command/error.hpp>
#include <command/types.hpp>
#include <gfx/window/options.hpp>
#include <tarn/result.hpp>

namespace app {
class TarnviewApp;
}

namespace tarnview {

// One environment variable's value: none when it is unset or not UTF-8.
using EnvFn = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The home directory: "HOME", or "." when it is unset or not UTF-8.
std::string home_dir(const EnvFn& env);
// "{home}/.tarnwell/logs/tarnview.jsonl".
std::string log_path(std::string_view home);

enum class Backend : std::uint8_t { Terminal, Cpu, Gpu, Auto };

// What the command line and the environment ask for.
struct Launch {
  bool light = false;
  std::optional<std::string> url;       // the flag's first value, else TARNWELL_URL
  std::optional<std::string> password;  // likewise, and only with an address
  Backend backend = Backend::Auto;      // "tui" before "cpu" before "gpu"

  bool operator==(const Launch&) const = default;
};
Launch plan_launch(const command::FlagMap& flags, const EnvFn& env);

// The window the program opens: "Tarnwell", maximised, without the system's
// title bar and borders (the header draws its own window controls).
gfx::window::Options window_options();

// Runs the application in a backend until the user quits; the backend's
// failure as its text.
using RunFn = std::function<tarn::Result<void, std::string>(Backend, app::TarnviewApp&&)>;
tarn::Result<void, std::string> run_backend(Backend backend, app::TarnviewApp&& application);

// The command's handler: builds the application (connected to the named
// monitor, else to the saved active account) and runs it.
command::RunResult launch(const command::FlagMap& flags, const command::Positionals& positionals);
command::RunResult launch_with(const command::FlagMap& flags, const EnvFn& env, const RunFn& run);

// The command "tarnview" with its six flags and the handler.
command::Command tarnview_command(command::Handler handler);

// Overwrites, in the process's own argument vector, the bytes of every
// password given with "--pass" or "-p", so that the process list does not
// show them. argv[0] is the program.
void hide_passwords(int argc, char** argv);

// The text of a command-line error. An unknown flag that stands right after
// a "--pass" or "-p" without a value is the password typed with a leading
// "-": it is not echoed.
std::string error_text(const command::CommandError& error, std::span<const std::string> args);

// The allocator's settings, once at the start of the process: blocks of
// ALLOC_MAP_BYTES and more (a large folder's reply and listing) get pages
// of their own, which go back to the system when freed, and small blocks
// freed go back into their heap at once, so that the heap can shrink.
inline constexpr int ALLOC_MAP_BYTES = 4 << 20;
void tune_allocator();

// The whole start: logging, parsing, the handler. The exit status.
int main(int argc, char** argv);

}  // namespace tarnview
