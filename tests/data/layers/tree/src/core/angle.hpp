#pragma once
#include <vector>
#include <engine/kernel.hpp>
#include <detail/helper.hpp>
