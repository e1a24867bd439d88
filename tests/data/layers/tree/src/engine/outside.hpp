#pragma once
#include "../../outside/thing.hpp"
