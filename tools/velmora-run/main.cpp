// velmora-run: drives the program's commands without a window (see runner.hpp).

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "runner.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  int code = velmora::runner::run(std::cin, stdout);
  std::fflush(nullptr);
  // Detached workers may still hold pool threads; end without running destructors under them.
  std::quick_exit(code);
}
