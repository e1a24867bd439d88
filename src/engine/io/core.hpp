#pragma once
// The bridge between oru_io, the reader and writer of SAS, SPSS and Stata
// files, and the library's own types: its tables become frames and back, its
// label metadata becomes Labels by column and back.
//
// Columns read (oru_io storage type → frame type):
//   Int8, Int16, Int32 → Int8, Int16, Int32; Float → Float32; Double →
//   Float64; String and LongString → String. Every missing cell (system,
//   tagged and SPSS user-missing alike) is a null; dates and times stay the
//   numbers the file holds.
//
// Columns written (frame type → oru_io storage type):
//   integers and Boolean (0/1) → the narrowest of Int8, Int16, Int32 that is
//   at least as wide as the column's own type and whose Stata range holds
//   every value (Int8 -127..100, Int16 -32767..32740, Int32
//   -2147483647..2147483620), else Double when every value is an exact double
//   (|v| ≤ 2^53), else ValueError; Float32 → Float; Float64 → Double (null
//   and NaN both become the format's missing value); String, Categorical and
//   Enum → String (a null becomes a missing cell, which the formats without
//   missing texts store as ""); Null → Double, all missing. Dates, times,
//   durations and objects have no common encoding in these formats: TypeError.
//
// Value-label codes keep their kind: integer codes stay integers, real codes
// reals, text codes texts. Stata's tagged missing codes (.a to .z) read as
// the texts ".a" to ".z" and are written back as tags to Stata files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/io/options.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru_io/oru_io.hpp"

namespace oru::engine::io {

/// The companion library.
namespace sio = ::oru_io;

using questionnaire::CategoryScheme;
using questionnaire::Label;
using ::oru::MissingKind;

/// Options of the SAS, SPSS and Stata readers (oru/io/options.hpp).
using LabelledReadOptions = ::oru::io::LabelledReadOptions;

/// What a labelled-format reader returns.
struct LabelledRead {
  frame::DataFrame data{};
  /// One Label per variable the file describes, in the file's order (also
  /// for variables left out by a column choice).
  LabelMap labels{};
  /// Facts about the file, as oru_io reports them.
  sio::FileInfo file_info{};
};

/// The variable labels and value labels of the labelled columns of a table,
/// as a writer that takes them apart expects them.
struct WriterLabels {
  /// Column name → variable label, for each column with a non-empty label.
  sio::VarLabels var_labels{};
  /// Column name → value labels, for each column with non-empty categories.
  sio::ValueLabelsByColumn value_labels{};
};

/// The frame of an oru_io table (see the header comment). ValueError for a
/// malformed table (columns of unequal length, a value that does not fit its
/// integer type); DuplicateColumn for a repeated name.
[[nodiscard]] frame::DataFrame to_frame(const sio::Table& table);

/// The oru_io table of a frame (see the header comment).
[[nodiscard]] sio::Table to_writer_table(const frame::DataFrame& df);

/// A Label per variable of the metadata, in its order: the variable label
/// (empty when none) and a copy of its value labels, or no categories when
/// it has none. A later variable of the same name replaces an earlier one in
/// its place; a variable without a name is skipped.
[[nodiscard]] LabelMap labels_from_oruio_meta(const sio::Metadata& meta);

/// The labels of the columns of `df` (in column order) that `labels_by_var`
/// holds; labels of names that are not columns are ignored.
[[nodiscard]] WriterLabels build_metadata_from_labels(const frame::DataFrame& df, const LabelMap& labels_by_var);

namespace detail {

/// A value-label code of a file as a category: integers, reals and texts
/// keep their kind, a tagged missing code becomes ".a" … ".z".
[[nodiscard]] Category code_to_category(const sio::Code& code);

struct CodeOptions {
  /// Texts ".a" to ".z" become tagged missing codes (Stata).
  bool tagged_texts = false;
};
/// A category as a value-label code: flags as integers 0 and 1.
[[nodiscard]] sio::Code category_to_code(const Category& c, CodeOptions options = {});

/// Value labels as oru_io lists them.
[[nodiscard]] sio::ValueLabels to_value_labels(const questionnaire::ValueLabels& categories,
                                               CodeOptions options = {});

/// The "variables" metadata of the SAS and SPSS writers: one entry per column
/// of `df`, in column order, with the column's label and value labels when
/// `labels_by_var` holds a Label for it (empty otherwise) and no missing-value
/// declarations.
[[nodiscard]] sio::Metadata writer_metadata(const frame::DataFrame& df, const LabelMap& labels_by_var);

/// The reader's result in the library's types: the table converted, narrowed
/// to the chosen columns, and the labels of every variable.
[[nodiscard]] LabelledRead finish_read(sio::ReadResult result, const ColumnsArg& columns);

}  // namespace detail

}  // namespace oru::engine::io
