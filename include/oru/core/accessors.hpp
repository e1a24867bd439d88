#pragma once
// The analysis accessors a Sample hands out: estimation(), categorical(),
// weighting(), sampling(), wrangling(), singleton() and glm() each build a new
// accessor bound to the sample. An accessor holds a reference to its sample,
// never a copy and never ownership: it is valid only while that sample lives,
// and its operations read the sample as it is when they are called.
#include "oru/categorical/base.hpp"  // Categorical: survey tables and t-tests
#include "oru/core/singleton.hpp"    // Singleton: single-unit strata
#include "oru/estimation/base.hpp"   // Estimation: design-based estimates
#include "oru/regression/glm.hpp"    // GLM: survey generalized linear models
#include "oru/selection/base.hpp"    // Selection: sample selection
#include "oru/weighting/base.hpp"    // Weighting: weight adjustments
#include "oru/wrangling/base.hpp"    // Wrangling: variables and cleaning
