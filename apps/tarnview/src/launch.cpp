// Start-up: logging, the command line, the monitor from the flags or the
// environment, and the choice of backend.
#include "launch.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <command/parser.hpp>
#include <fmt/format.h>
#include <gfx/window/options.hpp>
#include <loglib/lib.hpp>
#include <tarn/utf8.hpp>
#include <ui/backend.hpp>

#include "app/app.hpp"

namespace tarnview {

namespace {

constexpr std::uint64_t LOG_MAX_FILE_SIZE = 52'428'800;  // 50 MiB

struct FlagDef {
  const char* name;
  const char* short_name;
  bool is_switch;
  const char* help;
};

constexpr std::array<FlagDef, 6> FLAGS{{
    {"url", "l", false, "Monitor base URL (env: TARNWELL_URL)"},
    {"pass", "p", false, "Monitor password (env: TARNWELL_PASS)"},
    {"light", "L", true, "Light theme"},
    {"tui", "t", true, "Run in the terminal"},
    {"cpu", "c", true, "Force the software (CPU) window backend"},
    {"gpu", "g", true, "Force the GPU (Vulkan) window backend"},
}};

bool is_dash_token(std::string_view a) { return !a.empty() && a.front() == '-'; }

// The key the parser reads from a dash token: the text after its dashes.
std::string_view key_of(std::string_view a) { return a.substr(std::min(a.find_first_not_of('-'), a.size())); }

bool is_pass_key(std::string_view key) { return key == "pass" || key == "p"; }

bool names_a_flag(std::string_view key) {
  return !key.empty() && std::any_of(FLAGS.begin(), FLAGS.end(), [&](const FlagDef& f) {
           return key == f.name || key == f.short_name;
         });
}

// The first value of a flag given with at least one.
std::optional<std::string> first_value(const command::FlagMap& flags, const char* key) {
  const auto it = flags.find(key);
  if (it == flags.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

void write_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !tarn::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::string home_dir(const EnvFn& env) { return env("HOME").value_or("."); }

std::string log_path(std::string_view home) { return fmt::format("{}/.tarnwell/logs/tarnview.jsonl", home); }

Launch plan_launch(const command::FlagMap& flags, const EnvFn& env) {
  Launch l;
  l.light = flags.contains("light");
  l.url = first_value(flags, "url");
  if (!l.url) l.url = env("TARNWELL_URL");
  if (l.url) {
    l.password = first_value(flags, "pass");
    if (!l.password) l.password = env("TARNWELL_PASS");
  }
  l.backend = flags.contains("tui")   ? Backend::Terminal
              : flags.contains("cpu") ? Backend::Cpu
              : flags.contains("gpu") ? Backend::Gpu
                                      : Backend::Auto;
  return l;
}

gfx::window::Options window_options() {
  gfx::window::Options options("Tarnwell");
  options.decorations = false;
  options.maximized = true;
  return options;
}

tarn::Result<void, std::string> run_backend(Backend backend, app::TarnviewApp&& application) {
  ui::backend::RunResult r;
  if (backend == Backend::Terminal) {
    r = ui::backend::run_tui(std::move(application));
  } else {
    gfx::window::Options options = window_options();
    switch (backend) {
      case Backend::Cpu:
        r = ui::backend::run_cpu_with(std::move(options), std::move(application));
        break;
      case Backend::Gpu:
        r = ui::backend::run_gpu_with(std::move(options), std::move(application));
        break;
      default:
        r = ui::backend::run_with(std::move(options), std::move(application));
        break;
    }
  }
  if (!r) return tarn::err(r.error().to_string());
  return {};
}

command::RunResult launch_with(const command::FlagMap& flags, const EnvFn& env, const RunFn& run) {
  const Launch l = plan_launch(flags, env);
  // A monitor named at start-up is the only one: the saved account is not
  // connected first, or its results would land in the other's screens.
  app::TarnviewApp application(l.light, l.url ? app::SavedAccount::Skip : app::SavedAccount::Connect);
  if (l.url) {
    std::optional<std::string_view> password;
    if (l.password) password = *l.password;
    application.connect(*l.url, password);
  }
  auto r = run(l.backend, std::move(application));
  if (!r) return tarn::err(std::move(r).error());
  return {};
}

command::RunResult launch(const command::FlagMap& flags, const command::Positionals&) {
  return launch_with(flags, process_env, run_backend);
}

command::Command tarnview_command(command::Handler handler) {
  command::Command cmd("tarnview", "Tarnwell monitor desktop/TUI client");
  for (const FlagDef& f : FLAGS) {
    command::FlagMeta meta(f.name, f.short_name, f.help, false);
    meta.is_switch = f.is_switch;
    cmd = std::move(cmd).flag(std::move(meta));
  }
  return std::move(cmd).handler(std::move(handler));
}

void hide_passwords(int argc, char** argv) {
  auto hide = [](char* a) { std::memset(a, 'x', std::strlen(a)); };
  for (int i = 1; i < argc; ++i) {
    if (!is_dash_token(argv[i]) || !is_pass_key(key_of(argv[i]))) continue;
    int j = i + 1;
    // A password that starts with "-" reads as a flag; one that names no
    // flag is still the password.
    if (j < argc && is_dash_token(argv[j]) && !names_a_flag(key_of(argv[j]))) hide(argv[j]);
    for (; j < argc && !is_dash_token(argv[j]); ++j) hide(argv[j]);
  }
}

std::string error_text(const command::CommandError& error, std::span<const std::string> args) {
  if (const auto* u = error.get_if<command::CommandError::UnknownFlag>()) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (is_dash_token(args[i]) && is_pass_key(key_of(args[i])) && is_dash_token(args[i + 1]) &&
          key_of(args[i + 1]) == u->flag) {
        command::CommandError hidden(command::CommandError::UnknownFlag{"<hidden>", u->command, u->available});
        return hidden.message();
      }
    }
  }
  return error.message();
}

// Set explicitly, the mapping limit stays put: glibc would otherwise raise
// it to the size of each mapped block freed, so that the next folder's
// reply and listing would come from the heap, and stay there once freed.
// Without fast bins a small block freed merges with its free neighbours at
// once: a listing freed at the top of a worker thread's heap then shrinks
// that heap, where in fast bins it would stay resident, since trimming gives
// back only the middle of those heaps.
void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, ALLOC_MAP_BYTES);
  mallopt(M_MXFAST, 0);
}

int main(int argc, char** argv) {
  const std::string home = home_dir(process_env);

  loglib::LogConfigBuilder log;
  log.max_file_size = LOG_MAX_FILE_SIZE;
  if (auto r = loglib::init(std::move(log).log_path(log_path(home))); !r)
    write_stderr(fmt::format("tarnview: logging disabled: {}\n", r.error()));

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  hide_passwords(argc, argv);

  const command::Command cmd =
      tarnview_command([](const command::FlagMap& flags, const command::Positionals& positionals) {
        const command::FlagMap f = flags;
        const command::Positionals p = positionals;
        return launch(f, p);
      });
  if (auto r = command::process_command(args, cmd); !r) {
    write_stderr(fmt::format("tarnview: {}\n", error_text(r.error(), args)));
    return 1;
  }
  return 0;
}

}  // namespace tarnview
