// Example analysis: grows with the library.
#include <iostream>

#include "oru/version.hpp"

int main() {
  std::cout << "oru " << oru::version_text << "\n";
  return 0;
}
