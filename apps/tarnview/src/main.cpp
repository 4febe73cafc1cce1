// The process entry.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "launch.hpp"

int main(int argc, char** argv) {
  tarnview::tune_allocator();
  // Writing to a closed pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = tarnview::main(argc, argv);
  // Worker threads of requests still under way are never joined: the process
  // ends here, without running static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
