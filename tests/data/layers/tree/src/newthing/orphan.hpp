#pragma once
#include "oru/value.hpp"
