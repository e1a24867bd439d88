#pragma once
#include "oru/value.hpp"
#include <oru/io/files.hpp>
