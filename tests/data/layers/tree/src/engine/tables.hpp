#pragma once
#include "tables.def"
