#pragma once
// The core of the library in one light include: a data table, a design, a
// sample, its estimation accessor and the estimate it returns, and the
// library's errors. oru/oru.hpp is the umbrella of everything public; the
// other analyses (tables, t-tests, models, weighting, selection, wrangling,
// sample sizes) and the file functions have headers of their own.
#include "oru/core/design.hpp"
#include "oru/core/sample.hpp"
#include "oru/error.hpp"
#include "oru/errors/errors.hpp"
#include "oru/estimation/base.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
