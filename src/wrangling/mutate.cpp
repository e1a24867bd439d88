// The Wrangling accessor: derived columns added in dependency order.
#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>

#include "core/sample_internals.hpp"
#include "wrangling/wrangling_errors.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/errors.hpp"
#include "oru/wrangling/base.hpp"
#include "wrangling/wrangling_steps.hpp"

namespace oru {

namespace {

constexpr std::string_view kWhereMutate = "wrangling.mutate";

// Merges several lambdas into one callable by inheriting their call operators, so std::visit picks
// the lambda that fits the type held by the variant.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the compiler work out the lambda types from the braces, as they cannot be written by hand.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string length_message(std::string_view what, std::size_t got, std::size_t n_rows, const std::string& name) {
  return std::string(what) + " length " + std::to_string(got) + " != n_rows " + std::to_string(n_rows) + " for " +
         repr_text(name);
}

}  // namespace

// Holds one column expression per name, not the data itself. A mutate function gets this object
// and builds its output from the expressions.
ColumnEnv::ColumnEnv(const std::vector<std::string>& names) : names_(names) {
  refs_.reserve(names.size());
  for (const std::string& n : names) refs_.emplace(n, frame::col(n));
}

// An unknown name throws. When a mutate function makes the call, _mutated_table catches the error
// and reports it as MUTATE_COMPILE_FAILED with this one as the cause.
const frame::Expr& ColumnEnv::at(std::string_view name) const {
  const auto it = refs_.find(std::string(name));
  if (it == refs_.end()) throw KeyError(repr_text(name));
  return it->second;
}

bool ColumnEnv::contains(std::string_view name) const { return refs_.count(std::string(name)) != 0; }

// Reduces the accepted kinds of output to two: an expression or a ready-made column, both carrying
// `out_name`. Only ready-made data is checked here against the row count; an expression has no
// length until it is evaluated.
OutputObj _as_output_obj(const MutateOutput& obj, const std::string& out_name, std::size_t n_rows) {
  return std::visit(
      Overloaded{
          [&](const frame::Expr& e) -> OutputObj { return e.alias(out_name); },
          [&](const Expr& e) -> OutputObj { return to_frame_expr(e).alias(out_name); },
          [&](const frame::Series& s) -> OutputObj {
            if (s.size() != n_rows) throw ValueError(length_message("Series", s.size(), n_rows, out_name));
            return s.rename(out_name);
          },
          [&](const std::vector<double>& v) -> OutputObj {
            if (v.size() != n_rows) throw ValueError(length_message("Sequence", v.size(), n_rows, out_name));
            return frame::Series(out_name, frame::Column::from_double(v));
          },
          [&](const std::vector<Value>& v) -> OutputObj {
            if (v.size() != n_rows) throw ValueError(length_message("Sequence", v.size(), n_rows, out_name));
            return frame::Series(out_name, frame::Column::from_values(v));
          },
      },
      obj);
}

// First turns each spec into a named output with its dependencies, then adds the outputs in
// passes, each taking those whose inputs exist. It works on a separate table and does not change
// the sample, so both mutate() forms can share it.
frame::DataFrame Wrangling::_mutated_table(const MutateSpecs& specs) const {
  const frame::DataFrame& base = detail::internals(_sample)._data();
  const std::size_t n_rows = base.height();
  const ColumnEnv env(base.columns());

  // `name` points at the key inside `specs`, which outlives this list. `deps` stays empty for a
  // ready-made column, so such a column is ready in the first pass.
  struct Compiled {
    const std::string* name;
    OutputObj obj;
    std::vector<std::string> deps;
  };
  std::vector<Compiled> compiled;
  compiled.reserve(specs.size());
  for (const auto& [name, spec] : specs) {
    try {
      // A function sees only the columns of the original table through `env`; asking it for
      // another spec's output throws.
      const MutateOutput out = std::visit(Overloaded{
                                              [&](const MutateFn& f) -> MutateOutput { return f(env); },
                                              [](const auto& v) -> MutateOutput { return v; },
                                          },
                                          spec);
      OutputObj obj = _as_output_obj(out, name, n_rows);
      std::vector<std::string> deps;
      if (const auto* e = std::get_if<frame::Expr>(&obj)) {
        try {
          deps = e->root_names();
        } catch (...) {  // NOLINT(bugprone-empty-catch): no listed names, no dependencies
          deps.clear();
        }
      }
      compiled.push_back({&name, std::move(obj), std::move(deps)});
    } catch (...) {
      wrangling_detail::rethrow_wrapped(
          "Column transformation failed", "MUTATE_COMPILE_FAILED", std::string(kWhereMutate),
          "Check names, syntax, that array/series lengths match n_rows, and finalize when/then with .otherwise(...).");
    }
  }

  frame::DataFrame work = base;
  // The names that expressions may read so far. With column x and specs y = x + 1 and z = y * 2,
  // the first pass adds y and the second z. If x itself is also replaced, y is ready in the same
  // pass as the new x and reads the old one.
  std::unordered_set<std::string> current;
  for (const std::string& c : base.columns()) current.insert(c);
  std::vector<bool> pending(compiled.size(), true);
  std::size_t n_pending = compiled.size();
  // Each pass that does not stop early settles at least one output, so as many passes as outputs
  // are enough and the limit only bounds the loop.
  const std::size_t pass_limit = compiled.size() + 8;
  for (std::size_t pass = 0; pass < pass_limit && n_pending > 0; ++pass) {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      if (!pending[i]) continue;
      const auto& deps = compiled[i].deps;
      if (std::all_of(deps.begin(), deps.end(), [&](const std::string& d) { return current.count(d) != 0; }))
        ready.push_back(i);
    }
    // Nothing can move forward: what is left waits for an absent column or for another waiting
    // output.
    if (ready.empty()) break;
    // One batch: expressions see the table as it was before the batch;
    // ready-made columns read nothing, so adding them after is the same.
    std::vector<frame::Expr> exprs;
    std::vector<const frame::Series*> columns;
    for (std::size_t i : ready) {
      if (const auto* e = std::get_if<frame::Expr>(&compiled[i].obj)) {
        exprs.push_back(*e);
      } else {
        columns.push_back(&std::get<frame::Series>(compiled[i].obj));
      }
    }
    try {
      // The batch is built in `next` and replaces `work` only when all of it has succeeded.
      frame::DataFrame next = exprs.empty() ? work : work.with_columns(exprs);
      for (const frame::Series* s : columns) next = next.with_column(*s);
      work = std::move(next);
    } catch (const frame::ColumnNotFound& e) {
      DimensionError err = DimensionError::missing_columns(std::string(kWhereMutate), "columns", {e.column()});
      err.set_cause(std::current_exception());
      throw err;
    } catch (...) {
      wrangling_detail::rethrow_wrapped("Column transformation failed", "MUTATE_WITH_COLUMNS_FAILED",
                                        std::string(kWhereMutate), std::nullopt);
    }
    // The names are released after the whole batch, so outputs that depend on them wait for the
    // next pass.
    for (std::size_t i : ready) {
      pending[i] = false;
      --n_pending;
      current.insert(*compiled[i].name);
    }
  }
  if (n_pending == 0) return work;

  // Separates the two reasons for being stuck. With a = q + 1 and no q anywhere, q is reported as
  // missing. With a = b + 1 and b = a + 1, both names are pending, so the outputs are reported as
  // circular. If both cases occur, the missing columns are reported first.
  std::unordered_set<std::string> pending_names;
  for (std::size_t i = 0; i < compiled.size(); ++i)
    if (pending[i]) pending_names.insert(*compiled[i].name);
  std::string unresolved = "{";
  std::set<std::string> missing_outside;
  bool first = true;
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    if (!pending[i]) continue;
    std::set<std::string> names;
    for (const std::string& d : compiled[i].deps)
      if (!current.count(d)) names.insert(d);
    for (const std::string& d : names)
      if (!pending_names.count(d)) missing_outside.insert(d);
    if (!first) unresolved += ", ";
    first = false;
    unresolved += repr_text(*compiled[i].name) + ": " + repr_list({names.begin(), names.end()});
  }
  unresolved += "}";
  if (!missing_outside.empty()) {
    throw DimensionError::missing_columns(std::string(kWhereMutate), "specs",
                                          {missing_outside.begin(), missing_outside.end()},
                                          {.available = work.columns()});
  }
  ErrorOptions o;
  o.code = "MUTATE_DEPENDENCY_ERROR";
  o.where = std::string(kWhereMutate);
  o.hint = "Split into multiple mutate() calls or break the circular reference.";
  throw MethodError("Dependency resolution failed", "Circular or mutually dependent outputs: " + unresolved,
                    std::move(o));
}

// Returns a new sample with the derived columns. The stratum and unit keys are refreshed first,
// because a spec may replace a column they are built from.
Sample Wrangling::mutate(const MutateSpecs& specs) {
  return detail::internals(_sample)._replace_data(detail::internals(_sample)._with_current_keys(_mutated_table(specs)));
}

// Same steps, but the result goes into this sample. The table is complete before it is stored, so
// a failing spec leaves the sample unchanged.
Sample& Wrangling::mutate(const MutateSpecs& specs, InPlace) {
  frame::DataFrame table = detail::internals(_sample)._with_current_keys(_mutated_table(specs));
  detail::internals(_sample)._set_data(std::move(table));
  return _sample;
}

}  // namespace oru
