// The end-to-end tests' program: the demo application on the terminal
// ("tui") or in the software window ("cpu"). Prints a run error and ends
// with status 1, as the real program does.
#include <cstdio>
#include <cstring>

#include <ui/backend.hpp>

#include "demo_app.hpp"

int main(int argc, char** argv) {
  const bool tui = argc > 1 && std::strcmp(argv[1], "tui") == 0;
  const ui::backend::RunResult r = tui ? ui::backend::run_tui(demo::DemoApp())
                                       : ui::backend::run_cpu_with(gfx::window::Options("ui demo"), demo::DemoApp());
  if (!r.ok()) {
    std::fprintf(stderr, "ui_demo: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}
