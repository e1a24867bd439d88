// The inline part of helper.hpp.
#include "engine/kernel.hpp"
