#pragma once
// oru_io: the companion reader and writer of SAS, SPSS and Stata files.

namespace oru_io {
/// ReadStat's text for one of its error codes.
const char* readstat_error_text(int code);
}  // namespace oru_io
