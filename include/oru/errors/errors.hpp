#pragma once
// The errors package: CertaintyError, DimensionError, LabelError,
// MethodError, ModelError, ProbError, SinglePSUError and OruError.
// IoError and SingletonError are not part of it: include
// oru/errors/io_errors.hpp and oru/errors/singleton_errors.hpp for them.
#include "oru/errors/base_errors.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/label_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/errors/other_errors.hpp"
