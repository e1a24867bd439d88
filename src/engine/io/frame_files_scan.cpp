// Lazy scans of CSV and Parquet files: projection and simple filters are
// pushed into the SELECT that reads the file.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/io/frame_files_internal.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

using frame::BinaryOp;
using frame::DataType;
using frame::Expr;
using frame::ExprKind;
using frame::TypeId;
using frame::UnaryOp;

namespace {

const DataType* column_type(const frame::FrameSchema& schema, const std::string& name) {
  for (const auto& [n, t] : schema)
    if (n == name) return &t;
  return nullptr;
}

bool is_real(const DataType& t) { return t.id() == TypeId::Float32 || t.id() == TypeId::Float64; }

/// The parameter that compares with a column of type `column` as the frame
/// compares `literal` with it; nothing when the pair is not translated.
std::optional<Param> literal_param(const DataType& column, const Expr& literal) {
  const Value& v = literal.literal();
  const auto& declared = literal.literal_dtype();
  if (column.is_integer() || is_real(column)) {
    // A literal of another width than its value's (a Float32, an Int8) is
    // the frame's to round or refuse.
    if (declared && declared->id() != TypeId::Int64 && declared->id() != TypeId::Float64) return std::nullopt;
    if (declared && declared->id() == TypeId::Int64 && !v.is_int()) return std::nullopt;
    // The frame compares a whole number with a real exactly; DuckDB
    // compares them as doubles, which two whole numbers past 2^53 may share.
    // A literal goes to the statement only in a form that compares exactly:
    // a whole real as the whole number it is (for a column of whole
    // numbers), a whole number as the double that holds it (for a column of
    // reals). A real with a fraction is below 2^52, and no whole number
    // rounds past it as a double. Any other literal is left to the plan.
    constexpr double kTwo63 = 9223372036854775808.0;
    // A whole number declared Float64 is the double nearest to it.
    const bool real = v.is_real() || (v.is_int() && declared && declared->id() == TypeId::Float64);
    if (v.is_int() && !real) {
      if (!is_real(column)) return Param(v.as_int());
      const auto d = static_cast<double>(v.as_int());
      if (d >= kTwo63 || static_cast<std::int64_t>(d) != v.as_int()) return std::nullopt;
      return Param(d);  // a double: DuckDB would compare a Float32 column with a whole number as floats
    }
    if (real) {
      const double d = v.is_real() ? v.as_real() : static_cast<double>(v.as_int());
      if (is_real(column) || std::trunc(d) != d) return Param(d);
      if (!(d >= -kTwo63 && d < kTwo63)) return std::nullopt;
      return Param(static_cast<std::int64_t>(d));
    }
    return std::nullopt;
  }
  if (column.id() == TypeId::Boolean) {
    if (declared && declared->id() != TypeId::Boolean) return std::nullopt;
    if (v.is_bool()) return Param(v.as_bool());
    return std::nullopt;
  }
  if (column.is_text_like()) {
    if (declared && !declared->is_text_like()) return std::nullopt;
    if (v.is_text()) return Param(v.as_text());
    return std::nullopt;
  }
  if (column.id() == TypeId::Date && declared && declared->id() == TypeId::Date) {
    const frame::Column c = literal.evaluate(frame::DataFrame());
    if (c.size() != 1 || c.is_null(0)) return std::nullopt;
    return Param(DateParam{c.values<std::int32_t>()[0]});
  }
  return std::nullopt;
}

bool is_nan_param(const Param& p) { return std::holds_alternative<double>(p) && std::isnan(std::get<double>(p)); }

const char* sql_op(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    default: return nullptr;
  }
}

/// The comparison `a op b` read from the other side: 3 < x is x > 3.
BinaryOp flipped(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return BinaryOp::Gt;
    case BinaryOp::Le: return BinaryOp::Ge;
    case BinaryOp::Gt: return BinaryOp::Lt;
    case BinaryOp::Ge: return BinaryOp::Le;
    default: return op;
  }
}

std::optional<std::string> translate(const Expr& e, const frame::FrameSchema& schema, std::vector<Param>& params,
                                     const SqlNames& renamed);

std::optional<std::string> comparison(const Expr& e, const frame::FrameSchema& schema, std::vector<Param>& params,
                                      const SqlNames& renamed) {
  const Expr& a = e.inputs()[0];
  const Expr& b = e.inputs()[1];
  BinaryOp op = e.binary_op();
  const Expr* column = nullptr;
  const Expr* literal = nullptr;
  if (a.kind() == ExprKind::Column && b.kind() == ExprKind::Literal) {
    column = &a;
    literal = &b;
  } else if (a.kind() == ExprKind::Literal && b.kind() == ExprKind::Column) {
    column = &b;
    literal = &a;
    op = flipped(op);
  } else {
    return std::nullopt;
  }
  const DataType* type = column_type(schema, column->name());
  if (type == nullptr) return std::nullopt;
  auto param = literal_param(*type, *literal);
  // DuckDB orders NaN above every number and equal to itself; the frame
  // follows IEEE. A NaN literal is left to the plan.
  if (!param || is_nan_param(*param)) return std::nullopt;
  const std::string c = sql_column(renamed, column->name());
  const std::string cmp = c + " " + sql_op(op) + " ?";
  params.push_back(std::move(*param));
  if (!is_real(*type)) return "(" + cmp + ")";
  // A NaN in the column compares false, except for "not equal".
  if (op == BinaryOp::Ne) return "(" + cmp + " OR isnan(" + c + "))";
  return "(" + cmp + " AND NOT isnan(" + c + "))";
}

std::optional<std::string> membership(const Expr& e, const frame::FrameSchema& schema, std::vector<Param>& params,
                                      const SqlNames& renamed) {
  const Expr& operand = e.inputs()[0];
  if (operand.kind() != ExprKind::Column) return std::nullopt;
  const DataType* type = column_type(schema, operand.name());
  if (type == nullptr) return std::nullopt;
  // Each item in the form a comparison with it takes (literal_param). DuckDB
  // gives the items of one list one type, and compares whole numbers with
  // reals as doubles: the whole numbers and the reals go in lists of their
  // own.
  std::vector<Param> items;
  std::vector<Param> reals;
  for (const Value& v : e.values()) {
    if (v.is_null()) continue;  // a null item matches nothing, in SQL it would turn false into null
    auto p = literal_param(*type, frame::lit(v));
    if (!p) return std::nullopt;
    (std::holds_alternative<double>(*p) ? reals : items).push_back(std::move(*p));
  }
  std::string sql;
  for (auto* list : {&items, &reals}) {
    if (list->empty()) continue;
    sql += (sql.empty() ? "(" : " OR ") + sql_column(renamed, operand.name()) + " IN (";
    for (std::size_t i = 0; i < list->size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    for (auto& p : *list) params.push_back(std::move(p));
  }
  if (sql.empty()) return std::nullopt;
  return sql + ")";
}

std::optional<std::string> translate(const Expr& e, const frame::FrameSchema& schema, std::vector<Param>& params,
                                     const SqlNames& renamed) {
  switch (e.kind()) {
    case ExprKind::Alias: return translate(e.inputs()[0], schema, params, renamed);
    case ExprKind::Column: {
      const DataType* type = column_type(schema, e.name());
      if (type == nullptr || type->id() != TypeId::Boolean) return std::nullopt;
      return sql_column(renamed, e.name());
    }
    case ExprKind::Unary: {
      const Expr& in = e.inputs()[0];
      switch (e.unary_op()) {
        case UnaryOp::Not: {
          auto inner = translate(in, schema, params, renamed);
          if (!inner) return std::nullopt;
          return "(NOT " + *inner + ")";
        }
        case UnaryOp::IsNull:
        case UnaryOp::IsNotNull:
          if (in.kind() != ExprKind::Column || column_type(schema, in.name()) == nullptr) return std::nullopt;
          return "(" + sql_column(renamed, in.name()) +
                 (e.unary_op() == UnaryOp::IsNull ? " IS NULL)" : " IS NOT NULL)");
        default: return std::nullopt;
      }
    }
    case ExprKind::Binary: {
      const BinaryOp op = e.binary_op();
      if (op == BinaryOp::And || op == BinaryOp::Or) {
        auto left = translate(e.inputs()[0], schema, params, renamed);
        if (!left) return std::nullopt;
        auto right = translate(e.inputs()[1], schema, params, renamed);
        if (!right) return std::nullopt;
        return "(" + *left + (op == BinaryOp::And ? " AND " : " OR ") + *right + ")";
      }
      if (sql_op(op) == nullptr) return std::nullopt;
      return comparison(e, schema, params, renamed);
    }
    case ExprKind::IsIn: return membership(e, schema, params, renamed);
    default: return std::nullopt;
  }
}

/// One version of a scanned file and how it is read: the plan made for it
/// and, once found, the schema it gives (the plan of a CSV file settled on
/// it: names, flag and nanosecond columns).
struct ScanState {
  FileVersion version;
  ReadPlan plan;
  frame::FrameSchema schema;
  bool settled = false;
};

/// A CSV or Parquet file as the source of a lazy frame. Every use looks at
/// the file first, and plans again when it is another version than the one
/// planned for, so that the scan gives what a read of the file gives then.
class FileScanSource final : public frame::ScanSource {
 public:
  using Planner = std::function<ReadPlan()>;

  /// `path`: the file (local_path form); `planner` makes the plan of read_csv
  /// or read_parquet for the file as it is.
  FileScanSource(std::string path, Format format, Planner planner, std::string label)
      : path_(std::move(path)), format_(format), planner_(std::move(planner)), label_(std::move(label)) {
    current_ = one_version(path_, format_, [&] { return planned(readable_file_version(path_)); });
  }

  [[nodiscard]] frame::FrameSchema schema() const override {
    return one_version(path_, format_, [&] { return state()->schema; });
  }

  [[nodiscard]] bool accepts_filter(const Expr& predicate) const override {
    // Taken when it translates on the schema: the scan applies it in the
    // statement, or, on a column whose texts are typed after the read, to
    // the rows read.
    std::vector<Param> params;
    return translate_predicate(predicate, schema(), params).has_value();
  }

  [[nodiscard]] frame::DataFrame scan(const frame::ScanRequest& request) const override {
    if (request.columns && request.columns->empty()) return frame::DataFrame();
    // The plan and the rows come from the version of the file held.
    return one_version(path_, format_, [&] { return scan_held(request); });
  }

  [[nodiscard]] std::optional<frame::FrameSchema> expected_schema() const override {
    return one_version(path_, format_, [&]() -> std::optional<frame::FrameSchema> {
      std::shared_ptr<const ExpectedScan> expected = expectation();
      if (!expected) return std::nullopt;
      return expected->schema;
    });
  }

  [[nodiscard]] bool accepts_expected_filter(const Expr& predicate, const frame::FrameSchema& expected) const override {
    // Every column the statement compares is read as its expected type.
    std::vector<Param> params;
    return translate_predicate(predicate, expected, params).has_value();
  }

  [[nodiscard]] std::optional<frame::DataFrame> scan_expecting(
      const frame::ScanRequest& request, const frame::FrameSchema& expected,
      const std::vector<std::string>& checked) const override {
    return one_version(path_, format_, [&] { return scan_expecting_held(request, expected, checked); });
  }

  void hold(const std::function<void()>& body) const override { read_one_version(path_, format_, body); }

  [[nodiscard]] std::string describe() const override { return label_; }

  [[noreturn]] void column_not_found(const std::string& column) const override {
    const std::shared_ptr<const ScanState> now = one_version(path_, format_, [&] { return state(); });
    missing_column(*now, column);
  }

 private:
  /// DuckDB did not find a column of the plan in the file.
  struct StalePlan {};

  [[nodiscard]] frame::DataFrame scan_held(const frame::ScanRequest& request) const {
    constexpr int kAttempts = 5;
    std::shared_ptr<const ScanState> state = this->state();
    for (int attempt = 1;; ++attempt) {
      try {
        return read(*state, request);
      } catch (const StalePlan&) {
        // The file lacks a column of the plan although its version is the
        // one planned for (rewritten within one tick of the clock, at the
        // same size): planned again, it is read as it is now, or the column
        // it lacks is named.
        if (attempt == kAttempts) {
          throw FileEngineError(FileErrorKind::Io, path_,
                                "the " + format_name(*state) + " file " + repr_text(path_) +
                                    " changed while it was read, " + std::to_string(kAttempts) +
                                    " times in a row; read it again when nothing writes to it");
        }
        state = this->state(state.get());
      }
    }
  }

  [[nodiscard]] std::optional<frame::DataFrame> scan_expecting_held(const frame::ScanRequest& request,
                                                                    const frame::FrameSchema& expected,
                                                                    const std::vector<std::string>& checked) const {
    const std::shared_ptr<const ExpectedScan> expectation = this->expectation();
    if (!expectation || expectation->schema != expected) return std::nullopt;
    // The request's columns are in the source's order.
    std::vector<std::string> columns;
    if (request.columns) {
      columns = *request.columns;
    } else {
      for (const auto& column : expected) columns.push_back(column.first);
    }
    // A file whose every row the expectation read is not read again.
    if (const std::shared_ptr<const frame::DataFrame> texts = take_texts(expectation)) {
      if (std::optional<frame::DataFrame> df = read_from_texts(*expectation, *texts, columns, request.predicates,
                                                               checked)) {
        return df;
      }
    }
    // Every checked column is read as its expected type in the statement,
    // under a name of the statement's own: conditions translate on those
    // types and names.
    const SqlNames statement_names = expected_sql_names(checked);
    const std::set<std::string> named(checked.begin(), checked.end());
    frame::FrameSchema sql_schema;
    for (const auto& column : expected)
      if (named.count(column.first)) sql_schema.push_back(column);
    // The predicates were accepted on the expected types
    // (accepts_expected_filter): each translates.
    std::vector<std::string> conditions;
    std::vector<Param> params;
    std::set<std::string> compared;
    for (const Expr& p : request.predicates) {
      std::optional<std::string> sql = translate_predicate(p, sql_schema, params, statement_names);
      if (!sql) return std::nullopt;
      conditions.push_back(std::move(*sql));
      for (auto& name : p.root_names()) compared.insert(std::move(name));
    }
    return read_expecting(*expectation, columns, std::vector<std::string>(compared.begin(), compared.end()),
                          conditions, params, checked);
  }

  /// `request` read by the plan of `state`; StalePlan when the file lacks a
  /// column that the state's schema has.
  [[nodiscard]] frame::DataFrame read(const ScanState& state, const frame::ScanRequest& request) const {
    // The columns and filters were chosen on the schema of a moment ago; a
    // filter that no longer translates (the file changed since) is applied
    // to the rows read.
    std::vector<std::string> conditions;
    std::vector<Param> params;
    std::vector<Expr> after;
    std::set<std::string> wanted;
    if (request.columns) wanted.insert(request.columns->begin(), request.columns->end());
    // Columns read as texts and typed afterwards are filtered on their
    // values after the read, unless DuckDB reads them as their types.
    const frame::FrameSchema sql_schema = sql_typed_schema(state.plan, state.schema);
    for (const Expr& p : request.predicates) {
      if (auto sql = translate_predicate(p, sql_schema, params, state.plan.renamed)) {
        conditions.push_back(std::move(*sql));
      } else {
        after.push_back(p);
        for (auto& name : p.root_names()) wanted.insert(std::move(name));
      }
    }
    for (const auto& name : wanted)
      if (!column_type(state.schema, name)) missing_column(state, name);
    std::optional<std::vector<std::string>> columns = request.columns;
    if (columns && !after.empty()) {
      columns->clear();
      for (const auto& entry : state.schema)
        if (wanted.count(entry.first)) columns->push_back(entry.first);
    }
    frame::DataFrame df;
    try {
      df = run_plan(state.plan, columns, conditions, params);
    } catch (const frame::ColumnNotFound&) {
      throw StalePlan{};
    } catch (const StaleConditions&) {
      throw StalePlan{};
    }
    // A file rewritten within one tick of the clock at the same size may
    // hold other columns than planned for, without a column of the
    // statement failing to bind.
    if (!columns && df.width() != state.schema.size()) throw StalePlan{};
    for (std::size_t i = 0; !columns && i < df.width(); ++i)
      if (df.column_at(i).name() != state.schema[i].first) throw StalePlan{};
    if (after.empty()) return df;
    try {
      for (const Expr& p : after) df = df.filter(p);
    } catch (const std::exception&) {
      throw FrameEvaluationFailure(std::current_exception());
    }
    return request.columns ? df.select(*request.columns) : df;
  }

  /// What a scan of the file as it is now expects of it, while its state is
  /// not settled (the file not typed whole); nothing once it is, or when
  /// nothing is expected of it (expect_scan).
  [[nodiscard]] std::shared_ptr<const ExpectedScan> expectation() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const FileVersion now = readable_file_version(path_);
    if (current_->version == now && current_->settled) return nullptr;
    if (expected_for_ == now) return expected_;
    expected_for_ = now;
    expected_ = nullptr;
    try {
      std::optional<ExpectedScan> found = expect_scan(current_->version == now ? current_->plan : planned(now)->plan);
      if (found) expected_ = std::make_shared<const ExpectedScan>(std::move(*found));
    } catch (const std::exception&) {
      // The plan fails: the scan reports it as it plans the file again.
    }
    return expected_;
  }

  /// The texts of every row of the file that `expectation` kept, given once:
  /// a later use reads the file again, which a rewrite that left its version
  /// as it was may have changed.
  [[nodiscard]] std::shared_ptr<const frame::DataFrame> take_texts(
      const std::shared_ptr<const ExpectedScan>& expectation) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (expected_ != expectation || !expectation->texts) return nullptr;
    auto without = std::make_shared<ExpectedScan>(*expectation);
    without->texts = nullptr;
    expected_ = std::move(without);
    return expectation->texts;
  }

  /// The state of the file as it is now: the one kept while the file is the
  /// version it was made for, else a new plan. The file is checked as a read
  /// checks it (a FIFO put in its place is never opened). `stale`, a state
  /// found not to fit the file, is planned again whatever its version.
  [[nodiscard]] std::shared_ptr<const ScanState> state(const ScanState* stale = nullptr) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const FileVersion now = readable_file_version(path_);
    // Nothing is kept of a plan or a schema that fails: the next use tries again.
    if (current_.get() == stale) forget_found_types(path_);
    if (current_->version != now || current_.get() == stale) current_ = planned(now);
    if (!current_->settled) current_ = settled(*current_);
    return current_;
  }

  /// The plan for version `version` of the file (looked at just before).
  [[nodiscard]] std::shared_ptr<const ScanState> planned(const FileVersion& version) const {
    auto state = std::make_shared<ScanState>();
    state->version = version;
    state->plan = planner_();
    return state;
  }

  /// `state` with its schema found and, for a CSV file, its plan settled on it.
  [[nodiscard]] static std::shared_ptr<const ScanState> settled(ScanState state) {
    // A CSV file's column types are those its texts call for, every row of
    // them: the file is read once whole to find them.
    SettledScan found = settle_scan(std::move(state.plan));
    state.plan = std::move(found.plan);
    state.schema = std::move(found.schema);
    state.settled = true;
    return std::make_shared<const ScanState>(std::move(state));
  }

  static std::string format_name(const ScanState& state) {
    return state.plan.format == Format::Csv ? "CSV" : "Parquet";
  }

  [[noreturn]] void missing_column(const ScanState& state, const std::string& column) const {
    std::vector<std::string> names;
    for (const auto& entry : state.schema) names.push_back(entry.first);
    throw frame::ColumnNotFound(column, "column not found: " + repr_text(column) + " in the " + format_name(state) +
                                            " file " + repr_text(path_) + ", whose columns are " + repr_list(names));
  }

  std::string path_;
  Format format_;
  Planner planner_;
  std::string label_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const ScanState> current_;
  mutable std::optional<FileVersion> expected_for_;
  mutable std::shared_ptr<const ExpectedScan> expected_;
};

}  // namespace

std::optional<std::string> translate_predicate(const Expr& predicate, const frame::FrameSchema& schema,
                                               std::vector<Param>& params, const SqlNames& renamed) {
  std::vector<Param> local;
  auto sql = translate(predicate, schema, local, renamed);
  if (sql) params.insert(params.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
  return sql;
}

}  // namespace oru::engine::io::detail

namespace oru::engine::io {

std::shared_ptr<const frame::ScanSource> csv_scan_source(const std::filesystem::path& source,
                                                        const CsvReadOptions& options) {
  std::string path = detail::local_path(source);
  std::string label = "scan_csv " + repr_text(path);
  return std::make_shared<const detail::FileScanSource>(
      std::move(path), detail::Format::Csv, [source, options] { return detail::csv_plan(source, options); },
      std::move(label));
}

std::shared_ptr<const frame::ScanSource> parquet_scan_source(const std::filesystem::path& source,
                                                            const ParquetReadOptions& options) {
  std::string path = detail::local_path(source);
  std::string label = "scan_parquet " + repr_text(path);
  return std::make_shared<const detail::FileScanSource>(
      std::move(path), detail::Format::Parquet, [source, options] { return detail::parquet_plan(source, options); },
      std::move(label));
}

frame::LazyFrame scan_csv(const std::filesystem::path& source, const CsvReadOptions& options) {
  return frame::LazyFrame(csv_scan_source(source, options));
}

frame::LazyFrame scan_parquet(const std::filesystem::path& source, const ParquetReadOptions& options) {
  return frame::LazyFrame(parquet_scan_source(source, options));
}

}  // namespace oru::engine::io
