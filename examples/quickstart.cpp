// The smallest analysis: a weighted mean with its design-based standard error.
#include <iostream>

#include <oru/core.hpp>

int main() {
  auto df = oru::frame::DataFrame::from_rows({
      {{"y", 3.0}, {"w", 1.5}, {"st", "a"}, {"psu", 1}},
      {{"y", 5.0}, {"w", 2.0}, {"st", "a"}, {"psu", 2}},
      {{"y", 4.0}, {"w", 1.0}, {"st", "b"}, {"psu", 3}},
      {{"y", 6.0}, {"w", 2.5}, {"st", "b"}, {"psu", 4}},
  });
  oru::Sample s(df, oru::Design({.stratum = "st", .wgt = "w", .psu = "psu"}));
  std::cout << s.estimation().mean("y") << "\n";
}
