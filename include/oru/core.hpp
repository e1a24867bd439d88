#pragma once
// The core of the library in one light include: a data table, a design, a
// sample, its estimation accessor and the estimate it returns, and the
// library's errors (oru::Error, the base every one of them can be caught as,
// and the standard kinds: ValueError, KeyError, TypeError ...). oru/oru.hpp is
// the umbrella of everything public; the other analyses (tables, t-tests,
// models, weighting, selection, wrangling, sample sizes), the sample's option
// structs (oru/core/sample_options.hpp), the error families with their fields
// (MethodError, DimensionError ... in oru/errors/errors.hpp) and the file
// functions have headers of their own.
#include "oru/core/design.hpp"
#include "oru/core/sample.hpp"
#include "oru/error.hpp"
#include "oru/estimation/base.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
