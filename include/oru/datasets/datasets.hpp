#pragma once
// The example datasets: load_dataset, the package's one public name.
#include "oru/datasets/base.hpp"
