#pragma once
#include "detail/helper.hpp"
