#include "oru/version.hpp"
