// The oru command-line program.
#include <iostream>

#include "oru/cli.hpp"

int main(int argc, char** argv) { return oru::cli::run(argc, argv, std::cout); }
