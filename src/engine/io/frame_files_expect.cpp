// A scan's first read of a CSV file in one pass: the rows it asks for are
// read on the types the texts of the file's first rows call for, while
// every text of the columns its plan names is typed; the rows are kept only
// when every text bears those types out.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/io/csv_dtypes.hpp"
#include "engine/io/csv_texts.hpp"
#include "engine/io/frame_files_internal.hpp"

namespace oru::engine::io::detail {

using frame::DataType;
using frame::TypeId;

namespace {

/// Whether the statement reads a column of type `dtype` from its texts
/// (exact_sql_function, or the texts themselves), and the typing of the
/// texts can bear it out: the types of columns whose texts are no dates
/// or times.
bool expectable(const DataType& dtype) {
  switch (dtype.id()) {
    case TypeId::String:
    case TypeId::Boolean:
    case TypeId::Int64:
    case TypeId::Float64: return true;
    default: return false;
  }
}

/// The SQL of the texts `texts` (an identifier) read as `dtype` (expectable).
std::string read_as(const DataType& dtype, const std::string& texts) {
  if (dtype.id() == TypeId::String) return texts;
  return *exact_sql_function(dtype) + "(" + texts + ")";
}

}  // namespace

std::optional<ExpectedScan> expect_scan(const ReadPlan& planned) {
  if (planned.format != Format::Csv || planned.text_types || !planned.csv_options.dtypes.empty() ||
      !planned.wanted.empty() || planned.n_rows || planned.columns || planned.csv_options.ignore_errors ||
      !planned.engine_typed.empty() || planned.lines_past_rows_skipped) {
    return std::nullopt;
  }
  // The first rows, as many as DuckDB's sniffer reads but no more than
  // about a million fields, typed as the whole file will be (DuckDB's
  // sniffer types otherwise, and costs more on a file of many columns).
  constexpr std::size_t kRows = 20'480;
  constexpr std::size_t kFields = std::size_t{1} << 20;
  // A file whose bytes are looked at in a few milliseconds.
  constexpr std::uint64_t kSmallFile = std::uint64_t{16} << 20;
  try {
    // The version before the first rows are read: a change after it is seen.
    ExpectedScan out;
    out.version = readable_file_version(planned.path);
    std::vector<std::string> names;
    std::vector<TypeFinder> finders;
    const bool small = static_cast<std::uint64_t>(out.version.size) <= kSmallFile;
    // The texts of the rows of a small file, kept while they may be all its
    // rows: such a file is then read once.
    std::vector<std::unique_ptr<ColumnReader>> texts;
    bool whole = false;
    // DuckDB spends most of a wide file's first statement finding how a
    // quote is escaped, which matters only inside quotes: a small file
    // without the quote character is read with the escape named.
    Query source = planned.source;
    const CsvReadOptions& o = planned.csv_options;
    if (small && !o.escape_char && o.quote_char && !holds_byte(planned.path, *o.quote_char)) {
      ReadPlan named = planned;
      named.csv_options.escape_char = o.quote_char;
      source = plan_source(named);
    }
    {
      duck::Connection con = duck::connect_shared();
      // One row past the first ones tells whether they are all.
      auto stmt = con.prepare("SELECT * FROM " + source.sql + " LIMIT " + std::to_string(kRows + 1));
      bind_all(stmt, source.params);
      duck::Result r = stmt.execute_streaming();
      for (std::size_t c = 0; c < r.column_count(); ++c) {
        names.emplace_back(r.column_name(c));
        if (small) texts.push_back(make_column_reader(r.column_type(c), names.back()));
      }
      finders.resize(names.size());
      std::size_t rows = 0;
      while (rows * names.size() < kFields) {
        duck::DataChunk chunk = r.next_chunk();
        if (!chunk) {
          whole = small && rows <= kRows;
          break;
        }
        const std::size_t n = chunk.size();
        for (std::size_t c = 0; c < names.size(); ++c) {
          finders[c].see(chunk.vector(c), n);
          if (small) texts[c]->append(chunk.vector(c), n);
        }
        rows += n;
      }
    }
    // DuckDB makes up one text column for a file of no line (comments
    // alone, say): the read that types the file refuses it as empty.
    if (names.size() == 1 && names[0] == "column0") return std::nullopt;
    out.plan = settle_names(planned, names);
    if (out.plan.file_columns.size() != names.size()) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
      TypingOutcome outcome;
      out.schema.emplace_back(out.plan.file_columns[i], finders[i].found(std::nullopt, outcome));
    }
    if (whole) {
      std::vector<frame::Series> columns;
      columns.reserve(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) columns.emplace_back(out.plan.file_columns[i], texts[i]->finish());
      out.texts = std::make_shared<const frame::DataFrame>(std::move(columns));
    }
    return out;
  } catch (const std::exception&) {
    // What the file's reading refuses, the read that types it first reports.
    return std::nullopt;
  }
}

std::optional<frame::DataFrame> read_from_texts(const ExpectedScan& scan, const frame::DataFrame& texts_read,
                                                const std::vector<std::string>& columns,
                                                const std::vector<frame::Expr>& predicates,
                                                const std::vector<std::string>& checked) {
  std::unordered_map<std::string_view, const DataType*> expected;
  for (const auto& [name, dtype] : scan.schema) expected.emplace(name, &dtype);
  // Typed as a read of the whole file types them: each column as its texts
  // call for, which must be the type the plan was checked on.
  std::vector<frame::Series> typed;
  typed.reserve(checked.size());
  for (const std::string& name : checked) {
    const auto at = expected.find(name);
    if (at == expected.end() || !texts_read.has_column(name)) return std::nullopt;
    const frame::Column& texts = texts_read.column(name).column();
    TextTyping typing = text_typing(texts);
    if (typing.kind != TextTyping::Kind::Typed || !(typing.dtype == *at->second)) return std::nullopt;
    typed.emplace_back(name, typing.column ? std::move(*typing.column) : texts);
  }
  frame::DataFrame df(std::move(typed));
  for (const frame::Expr& p : predicates) df = df.filter(p);
  return df.select(columns);
}

SqlNames expected_sql_names(const std::vector<std::string>& checked) {
  SqlNames names;
  for (std::size_t i = 0; i < checked.size(); ++i) names.emplace_back(checked[i], "oru_value_" + std::to_string(i));
  return names;
}

std::optional<frame::DataFrame> read_expecting(const ExpectedScan& scan, const std::vector<std::string>& columns,
                                               const std::vector<std::string>& compared,
                                               const std::vector<std::string>& conditions,
                                               const std::vector<Param>& condition_params,
                                               const std::vector<std::string>& checked) {
  const ReadPlan& plan = scan.plan;
  // By name, in time linear in the columns however many a file has.
  std::unordered_map<std::string_view, const DataType*> expected;
  for (const auto& [name, dtype] : scan.schema) expected.emplace(name, &dtype);
  std::unordered_map<std::string_view, std::size_t> positions;
  std::vector<DataType> types;
  for (const std::string& name : checked) {
    const auto at = expected.find(name);
    if (at == expected.end() || !expectable(*at->second)) return std::nullopt;
    positions.emplace(name, types.size());
    types.push_back(*at->second);
  }
  const auto index = [&](const std::string& name) -> std::optional<std::size_t> {
    const auto at = positions.find(name);
    if (at == positions.end()) return std::nullopt;
    return at->second;
  };
  const auto texts = [](std::size_t i) { return duck::quote_identifier("oru_texts_" + std::to_string(i)); };
  if (columns.empty() || checked.empty()) return std::nullopt;
  // The texts of every checked column, and the columns the conditions
  // compare read as expected, under the names the conditions give them:
  // the statement's own, so that no column of the file shadows one.
  const SqlNames names = expected_sql_names(checked);
  std::string inner;
  for (std::size_t i = 0; i < checked.size(); ++i)
    inner += (i ? ", " : "") + sql_column(plan.renamed, checked[i]) + " AS " + texts(i);
  for (const std::string& name : compared) {
    const auto i = index(name);
    if (!i) return std::nullopt;
    inner += ", " + read_as(types[*i], sql_column(plan.renamed, name)) + " AS " + sql_column(names, name);
  }
  std::string list;
  for (const std::string& name : columns) {
    const auto i = index(name);
    if (!i) return std::nullopt;
    list += (list.empty() ? "" : ", ") + read_as(types[*i], texts(*i)) + " AS " + duck::quote_identifier(name);
  }
  std::string keep = "true";
  for (std::size_t i = 0; i < conditions.size(); ++i) keep += " AND (" + conditions[i] + ")";

  add_read_functions();
  SeenTexts seen(checked.size());
  std::string seen_call = "oru_seen_texts(CAST(" + std::to_string(seen.key()) + " AS UBIGINT), (" + keep + ")";
  for (std::size_t i = 0; i < checked.size(); ++i) seen_call += ", " + texts(i);
  seen_call += ")";
  const std::string sql = "SELECT " + list + " FROM (SELECT " + inner + " FROM " + plan.source.sql +
                          " AS src) AS texts WHERE " + seen_call;
  std::vector<Param> params = plan.source.params;
  params.insert(params.end(), condition_params.begin(), condition_params.end());
  try {
    if (readable_file_version(plan.path) != scan.version) return std::nullopt;
    duck::Connection con = duck::connect_shared();
    auto stmt = con.prepare(sql);
    bind_all(stmt, params);
    duck::Result r = stmt.execute();
    // The types every text of the file calls for: the rows stand only when
    // they are those the statement read the columns as. Reals in other
    // forms than the plain one (NaN, infinities, blanks around them) are
    // left to the reader that types them.
    for (std::size_t i = 0; i < checked.size(); ++i) {
      TypingOutcome outcome;
      const DataType found = seen.finder(i).found(std::nullopt, outcome);
      if (outcome.kind != TypingOutcome::Kind::Typed || !(found == types[i]) ||
          (found.id() != TypeId::String && !outcome.unpadded) ||
          (found.id() == TypeId::Float64 && !outcome.plain_reals)) {
        return std::nullopt;
      }
    }
    frame::DataFrame df = materialize(r);
    if (readable_file_version(plan.path) != scan.version) return std::nullopt;
    return df;
  } catch (const duck::Error&) {
    // A text the expected type does not hold, or a file DuckDB reads
    // otherwise than expected: the scan types the file first.
    return std::nullopt;
  }
}

}  // namespace oru::engine::io::detail
