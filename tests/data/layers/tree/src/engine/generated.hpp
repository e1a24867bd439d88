/*
 * Includes a header through a macro instead of a literal path.
 */
#pragma once
#define ORU_KERNEL_HEADER "oru/estimation/base.hpp"
#include ORU_KERNEL_HEADER
