// The steps the Categorical accessor's tables and t-tests share.
#include "categorical/front_internal.hpp"
#include "core/sample_internals.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/categorical/levels.hpp"
#include "oru/frame/cast.hpp"
#include "oru/utils/checks.hpp"

namespace oru::detail {

CategoricalRows categorical_rows(const Sample& sample, std::vector<std::string> cols, bool drop_nulls) {
  const frame::DataFrame& data = detail::internals(sample)._data();
  const Design& design = detail::internals(sample)._design();
  // Taken before the design's columns join `cols`, since refuse_no_rows is to be told of the
  // requested variables alone.
  const std::vector<std::string> variables = detail::_dedup_preserve_order(cols);
  const std::vector<std::string> design_cols = design.specified_fields();
  cols.insert(cols.end(), design_cols.begin(), design_cols.end());
  // A column can be both analysed and named by the design, so the joined list is deduplicated
  // again before it goes to select.
  cols = detail::_dedup_preserve_order(cols);

  CategoricalRows r;
  r.work = data.select(cols);
  if (drop_nulls) {
    r.work = drop_missing(r.work, cols, {.treat_infinite_as_missing = true});
  } else {
    assert_no_missing(r.work, cols);
  }
  refuse_no_rows(r.work.height(), data.height(), variables);
  // The steps above can only remove rows, so equal heights mean that none was dropped. The
  // sample's own index and its kept column codes then fit `work` row for row; after a drop they
  // would be misaligned, and the index is built anew.
  r.all_rows = r.work.height() == data.height();
  r.cache = r.all_rows ? detail::internals(sample)._design_index()
                       : build_estimation_cache(r.work, design, settings_for_rows_of(sample));
  return r;
}

std::shared_ptr<const engine::estimation::Labels> categorical_codes(const Sample& sample, const CategoricalRows& rows,
                                                                   const std::string& name) {
  if (rows.all_rows) return detail::internals(sample)._column_codes(name);
  return std::make_shared<const engine::estimation::Labels>(column_labels(rows.work.column(name).column()));
}

std::shared_ptr<const engine::estimation::Labels> weighted_codes(const Sample& sample, const CategoricalRows& rows,
                                                                const std::string& name) {
  std::shared_ptr<const engine::estimation::Labels> codes = categorical_codes(sample, rows, name);
  std::optional<engine::estimation::Labels> kept = engine::categorical::_weighted_levels(*codes, rows.cache->wgt);
  // On nullopt the codes go back as the same shared object, without a copy.
  if (!kept) return codes;
  return std::make_shared<const engine::estimation::Labels>(std::move(*kept));
}

std::vector<std::string> level_texts(const engine::estimation::Labels& labels, const frame::Column& column) {
  std::vector<Value> values;
  values.reserve(labels.n_levels());
  for (const auto& l : labels.levels()) values.push_back(l.to_value());
  const frame::DataType& dt = column.dtype();
  const bool coded = dt.id() == frame::TypeId::Categorical || dt.id() == frame::TypeId::Enum;
  // Levels of a coded column are plain text and are stored as such. Other levels take the column's
  // own dtype, so that the cast below writes them as it would write the column's values.
  const frame::Column level_col = coded ? frame::Column::from_values(values) : frame::Column::from_values(values, dt);
  const frame::Column texts = frame::cast(level_col, frame::DataType::String(), false);
  std::vector<std::string> out;
  out.reserve(labels.n_levels());
  for (std::size_t k = 0; k < labels.n_levels(); ++k) out.emplace_back(texts.str(k));
  return out;
}

namespace {
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the bit form 10xxxxxx and are skipped, so a two-byte "é" counts
  // as 1.
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
  return n;
}
}  // namespace

std::string plain_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t k = headers.size();
  std::vector<std::size_t> width(k);
  for (std::size_t j = 0; j < k; ++j) {
    // Widths must cover headers and cells alike: the padding in `line` subtracts unsigned lengths,
    // and a cell wider than its column would wrap around.
    width[j] = code_points(headers[j]);
    for (const auto& r : rows)
      if (j < r.size()) width[j] = std::max(width[j], code_points(r[j]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string s;
    for (std::size_t j = 0; j < k; ++j) {
      if (j > 0) s += " | ";
      const std::string_view cell = j < cells.size() ? std::string_view(cells[j]) : std::string_view();
      s += cell;
      s.append(width[j] - code_points(cell), ' ');
    }
    return s;
  };
  // With headers "a" and "bb" and one row "xyz", "1", the widths are 3 and 2 and the rule reads
  // "----+---". The last line gets no newline.
  std::string out = line(headers);
  out += '\n';
  for (std::size_t j = 0; j < k; ++j) {
    if (j > 0) out += "-+-";
    out.append(width[j], '-');
  }
  for (const auto& r : rows) {
    out += '\n';
    out += line(r);
  }
  return out;
}

}  // namespace oru::detail
