#pragma once
// The file functions (see oru/io/files.hpp), also offered in namespace oru:
// oru::read_csv is oru::io::read_csv.
#include "oru/io/files.hpp"

namespace oru {

using io::create_from_sas;
using io::read_sas;
using io::write_sas;
using io::create_from_spss;
using io::create_from_sav;
using io::read_spss;
using io::write_spss;
using io::read_sav;
using io::write_sav;
using io::create_from_stata;
using io::create_from_dta;
using io::read_stata;
using io::write_stata;
using io::read_dta;
using io::write_dta;
using io::create_from_csv;
using io::read_csv;
using io::scan_csv;
using io::write_csv;
using io::create_from_parquet;
using io::read_parquet;
using io::scan_parquet;
using io::write_parquet;

}  // namespace oru
