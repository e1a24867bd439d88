#pragma once
#include "oru/estimation/base.hpp"
#include "../detail/helper.hpp"
#include "engine/kernel_other.hpp"
