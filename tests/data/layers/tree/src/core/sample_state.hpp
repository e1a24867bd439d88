#pragma once
#include "oru/frame/table.hpp"
#include "engine/kernel.hpp"
