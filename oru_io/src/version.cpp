/*
 * Looks up ReadStat's own message for a numeric error code.
 */
#include "oru_io/version.hpp"

#include <readstat.h>

namespace oru_io {
const char* readstat_error_text(int code) { return readstat_error_message(static_cast<readstat_error_t>(code)); }
}  // namespace oru_io
