// Lazy scans of CSV and Parquet files: projection and simple filters are
// pushed into the SELECT that reads the file.
#include <cmath>
#include <mutex>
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
    if (declared && !(declared->is_integer() || declared->is_real())) return std::nullopt;
    if (v.is_int()) return Param(v.as_int());
    if (v.is_real()) return Param(v.as_real());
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
  std::vector<Param> items;
  for (const Value& v : e.values()) {
    if (v.is_null()) continue;  // a null item matches nothing, in SQL it would turn false into null
    auto p = literal_param(*type, frame::lit(v));
    if (!p) return std::nullopt;
    items.push_back(std::move(*p));
  }
  if (items.empty()) return std::nullopt;
  std::string sql = "(" + sql_column(renamed, operand.name()) + " IN (";
  for (std::size_t i = 0; i < items.size(); ++i) sql += i ? ", ?" : "?";
  for (auto& p : items) params.push_back(std::move(p));
  return sql + "))";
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

/// A CSV or Parquet file as the source of a lazy frame.
class FileScanSource final : public frame::ScanSource {
 public:
  FileScanSource(ReadPlan plan, std::string label)
      : format_(plan.format), plan_(std::move(plan)), label_(std::move(label)) {}

  [[nodiscard]] frame::FrameSchema schema() const override {
    // A plan asks for the schema several times; the file is described once,
    // and a CSV file's names, flag and datetime columns are settled then,
    // for every scan after.
    std::call_once(schema_once_, [this] {
      check_file();
      schema_ = plan_schema(plan_);
      if (format_ != Format::Csv) return;
      const std::size_t asked = plan_.wanted.size();
      const bool renaming = !plan_.names_settled;
      plan_ = settle_csv(std::move(plan_), schema_);
      if (plan_.wanted.size() != asked || (renaming && !plan_.renamed.empty())) schema_ = plan_schema(plan_);
    });
    return schema_;
  }

  [[nodiscard]] bool accepts_filter(const Expr& predicate) const override {
    std::vector<Param> params;
    return translate_predicate(predicate, schema(), params).has_value();
  }

  [[nodiscard]] frame::DataFrame scan(const frame::ScanRequest& request) const override {
    if (request.columns && request.columns->empty()) return frame::DataFrame();
    if (format_ == Format::Csv) (void)schema();  // settles the plan
    std::vector<std::string> conditions;
    std::vector<Param> params;
    if (!request.predicates.empty()) {
      const frame::FrameSchema s = schema();
      for (const Expr& p : request.predicates) {
        auto sql = translate_predicate(p, s, params, plan_.renamed);
        if (!sql) throw oru::RuntimeError("the scan of " + label_ + " was handed a filter it cannot apply: " + p.to_string());
        conditions.push_back(std::move(*sql));
      }
    }
    check_file();
    return run_plan(plan_, request.columns, conditions, params);
  }

  [[nodiscard]] std::string describe() const override { return label_; }

 private:
  /// The file may have changed since the scan was made: a CSV file is read
  /// by its path, so a FIFO now in its place would be waited on, and a
  /// missing file or a folder would fail in DuckDB's words. (A Parquet file
  /// is checked as it is opened and held for the read.)
  void check_file() const {
    if (format_ == Format::Csv) (void)check_readable_file(plan_.path);
  }

  Format format_;
  mutable ReadPlan plan_;  // changed only once, while the schema is found
  std::string label_;
  mutable std::once_flag schema_once_;
  mutable frame::FrameSchema schema_;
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
  detail::ReadPlan plan = detail::csv_plan(source, options);
  std::string label = "scan_csv " + repr_text(plan.path);
  return std::make_shared<const detail::FileScanSource>(std::move(plan), std::move(label));
}

std::shared_ptr<const frame::ScanSource> parquet_scan_source(const std::filesystem::path& source,
                                                            const ParquetReadOptions& options) {
  detail::ReadPlan plan = detail::parquet_plan(source, options);
  std::string label = "scan_parquet " + repr_text(plan.path);
  return std::make_shared<const detail::FileScanSource>(std::move(plan), std::move(label));
}

frame::LazyFrame scan_csv(const std::filesystem::path& source, const CsvReadOptions& options) {
  return frame::LazyFrame(csv_scan_source(source, options));
}

frame::LazyFrame scan_parquet(const std::filesystem::path& source, const ParquetReadOptions& options) {
  return frame::LazyFrame(parquet_scan_source(source, options));
}

}  // namespace oru::engine::io
