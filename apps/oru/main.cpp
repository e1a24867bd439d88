// The oru command-line program.
#include <cstring>
#include <iostream>

#include "oru/version.hpp"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "oru version " << oru::version_text << "\n";
    return 0;
  }
  std::cout << "Welcome to oru! Use `oru --help` for commands (coming soon).\n";
  return 0;
}
