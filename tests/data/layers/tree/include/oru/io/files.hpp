#pragma once
#include "oru/frame/table.hpp"
#include "../value.hpp"
