#pragma once
// oru::logging: named loggers in a dotted hierarchy, levels, handlers,
// formatters and propagation. See logger.hpp for how records travel.
#include "oru/logging/handler.hpp"
#include "oru/logging/logger.hpp"
#include "oru/logging/record.hpp"
