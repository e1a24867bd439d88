#pragma once
#include <vector>
  #  include "../core/sample_state.hpp"
#include "helper_impl.ipp"  // its inline part
