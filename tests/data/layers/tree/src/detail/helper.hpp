#pragma once
#include <vector>
  #  include "../core/sample_state.hpp"
