#pragma once
// The questionnaire package: Question, QuestionType, Questionnaire, Label,
// LabellingCatalog and MissingSpec, with the rest of the labels module
// (CategoryScheme, make_scheme, the missing-value policy) and of the model
// (EnableWhen, Choices, Op) that they come with.
#include "oru/questionnaire/base.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru/questionnaire/missing.hpp"
