#pragma once
// The public surface of oru: one include for everything a caller of the
// library uses.
//
//   #include "oru/oru.hpp"
//
//   oru::Sample s(table, oru::Design({.stratum = "region", .wgt = "w", .psu = "cluster"}));
//   std::cout << s << '\n';
//   oru::frame::DataFrame first = s.show_data();
//
// Loading the library runs nothing. The library's logger "oru" stays silent
// until the caller sets up logging; a program that wants its uncaught errors
// drawn by the console renderer asks for it with
// oru::initialize({.uncaught_error_display = true}) (ORU_RICH still decides).
// Every exception the library throws can be caught as oru::Error.
//
// The engine layers (oru::engine::...) are private to the library and their
// headers are not installed; the frame engine's internals and the file
// readers' companion library keep their own headers and are not part of this
// surface.

// Version, start-up and the errors' common base
#include "oru/core.hpp"
#include "oru/error.hpp"
#include "oru/oru_init.hpp"
#include "oru/version.hpp"

// Values, arguments and standard errors
#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/exceptions.hpp"
#include "oru/value.hpp"

// Core types: vocabulary, design, schema, expressions, the sample
#include "oru/core/accessors.hpp"
#include "oru/core/constants.hpp"
#include "oru/core/containers.hpp"
#include "oru/core/describe.hpp"
#include "oru/core/design.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/expr.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/sample_options.hpp"
#include "oru/core/schema.hpp"
#include "oru/core/terms.hpp"
#include "oru/core/types.hpp"
#include "oru/core/warnings.hpp"

// Results: estimates, tables, t-tests, models and their comparison
#include "oru/categorical/table.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/evaluation/compare.hpp"
#include "oru/regression/glm.hpp"
#include "oru/regression/glm_pred.hpp"

// Weighting controls and Hadamard matrices
#include "oru/utils/hadamard.hpp"
#include "oru/weighting/types.hpp"

// Sample sizes and power (no sample needed)
#include "oru/size/base.hpp"

// Structured errors, including those of files (IoError) and of singleton
// strata or clusters (SingletonError)
#include "oru/errors/errors.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/errors/singleton_errors.hpp"

// Questionnaire metadata: labels, missing-value codes, questions
#include "oru/questionnaire/questionnaire.hpp"

// Data tables
#include "oru/frame/dataframe.hpp"

// Example datasets
#include "oru/datasets/datasets.hpp"

// Files: CSV, Parquet, SPSS, Stata and SAS
#include "oru/io/io.hpp"

// Logging switches and random states
#include "oru/utils/logconfig.hpp"
#include "oru/utils/random_state.hpp"

// Accessors of the caller's own
#include "oru/extensions.hpp"
