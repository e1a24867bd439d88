// The expected drawings of these tests carry colour codes: run them as on a
// colour terminal, whatever NO_COLOR and TERM say where they are started.
#include "support/colour_terminal.hpp"
