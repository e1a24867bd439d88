// Deferred plans over frames and scan sources.
#include "oru/frame/lazy.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "oru/exceptions.hpp"
#include "oru/frame/errors.hpp"

namespace oru::frame {

struct LazyFrame::Step {
  enum class Kind : std::uint8_t {
    Filter,
    WithColumns,
    SelectExprs,
    SelectNames,
    Drop,
    Rename,
    Sort,
    Head,
    Slice,
    Unique,
    WithRowIndex,
  };
  Kind kind = Kind::Filter;
  std::vector<Expr> exprs;  // Filter: one predicate
  std::vector<std::string> names;
  bool strict = true;
  std::vector<std::pair<std::string, std::string>> mapping;
  std::vector<SortKey> keys;
  std::int64_t offset = 0;
  std::optional<std::size_t> length;
  std::optional<std::vector<std::string>> subset;
  std::uint32_t index_offset = 0;
};

struct LazyFrame::Plan {
  DataFrame frame;
  std::shared_ptr<const ScanSource> scan;
  std::vector<Step> steps;
};

namespace {

using Step = LazyFrame::Step;
using Kind = Step::Kind;

std::optional<std::size_t> find(const FrameSchema& s, const std::string& name) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].first == name) return i;
  return std::nullopt;
}

void require(const FrameSchema& s, const std::string& name) {
  if (!find(s, name)) throw ColumnNotFound(name);
}

bool has_window(const Expr& e) {
  if (e.kind() == ExprKind::Window) return true;
  const auto& in = e.inputs();
  return std::any_of(in.begin(), in.end(), has_window);
}

/// A filter that looks at one row at a time may run before the others.
bool row_wise(const Expr& e) { return !e.has_aggregate() && !has_window(e); }

std::vector<std::string> output_names(const std::vector<Expr>& exprs) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Expr& e : exprs) {
    names.push_back(e.output_name());
    if (!seen.insert(names.back()).second) throw DuplicateColumn(names.back());
  }
  return names;
}

FrameSchema apply_schema(const FrameSchema& in, const Step& step) {
  switch (step.kind) {
    case Kind::Filter: {
      const DataType t = step.exprs.front().output_dtype(in);
      if (t.id() != TypeId::Boolean && t.id() != TypeId::Null)
        throw oru::TypeError("filter: the predicate must be Boolean, got " + t.to_string() + " (" +
                             step.exprs.front().to_string() + ")");
      return in;
    }
    case Kind::WithColumns: {
      const auto names = output_names(step.exprs);
      FrameSchema out = in;
      for (std::size_t i = 0; i < step.exprs.size(); ++i) {
        const DataType t = step.exprs[i].output_dtype(in);
        if (const auto at = find(out, names[i]))
          out[*at].second = t;
        else
          out.emplace_back(names[i], t);
      }
      return out;
    }
    case Kind::SelectExprs: {
      const auto names = output_names(step.exprs);
      FrameSchema out;
      for (std::size_t i = 0; i < step.exprs.size(); ++i) out.emplace_back(names[i], step.exprs[i].output_dtype(in));
      return out;
    }
    case Kind::SelectNames: {
      FrameSchema out;
      std::unordered_set<std::string> seen;
      for (const auto& name : step.names) {
        const auto at = find(in, name);
        if (!at) throw ColumnNotFound(name);
        if (!seen.insert(name).second) throw DuplicateColumn(name);
        out.push_back(in[*at]);
      }
      return out;
    }
    case Kind::Drop: {
      if (step.strict)
        for (const auto& name : step.names) require(in, name);
      FrameSchema out;
      for (const auto& entry : in)
        if (std::find(step.names.begin(), step.names.end(), entry.first) == step.names.end()) out.push_back(entry);
      return out;
    }
    case Kind::Rename: {
      std::unordered_map<std::string, std::string> to;
      for (const auto& [from, name] : step.mapping) {
        require(in, from);
        to[from] = name;
      }
      FrameSchema out = in;
      std::unordered_set<std::string> seen;
      for (auto& entry : out) {
        if (const auto it = to.find(entry.first); it != to.end()) entry.first = it->second;
        if (!seen.insert(entry.first).second) throw DuplicateColumn(entry.first);
      }
      return out;
    }
    case Kind::Sort:
      for (const auto& k : step.keys) require(in, k.column);
      return in;
    case Kind::Unique:
      if (step.subset)
        for (const auto& name : *step.subset) require(in, name);
      return in;
    case Kind::WithRowIndex: {
      if (find(in, step.names.front())) throw DuplicateColumn(step.names.front());
      FrameSchema out;
      out.emplace_back(step.names.front(), DataType::UInt32());
      out.insert(out.end(), in.begin(), in.end());
      return out;
    }
    case Kind::Head:
    case Kind::Slice: return in;
  }
  return in;
}

// `pruned`: the plan was checked against the full schema and the frame holds
// only the columns the rest of the plan needs, so renames and drops of
// columns that were not read are skipped.
DataFrame apply_step(const DataFrame& df, const Step& step, bool pruned) {
  switch (step.kind) {
    case Kind::Filter: return df.filter(step.exprs.front());
    case Kind::WithColumns: return df.with_columns(step.exprs);
    case Kind::SelectExprs: return df.select(step.exprs);
    case Kind::SelectNames: return df.select(step.names);
    case Kind::Drop: return df.drop(step.names, step.strict && !pruned);
    case Kind::Rename: {
      if (!pruned) return df.rename(step.mapping);
      std::vector<std::pair<std::string, std::string>> present;
      for (const auto& m : step.mapping)
        if (df.has_column(m.first)) present.push_back(m);
      return df.rename(present);
    }
    case Kind::Sort: return df.sort(step.keys);
    case Kind::Head: return df.head(static_cast<std::size_t>(step.offset));
    case Kind::Slice: return df.slice(step.offset, step.length);
    case Kind::Unique: return df.unique(step.subset);
    case Kind::WithRowIndex: return df.with_row_index(step.names.front(), step.index_offset);
  }
  return df;
}

void add_roots(std::set<std::string>& needed, const std::vector<Expr>& exprs) {
  for (const Expr& e : exprs)
    for (auto& r : e.root_names()) needed.insert(std::move(r));
}

/// The columns of the source that the steps from `first` on (up to `last`,
/// all when unset) read or keep.
std::set<std::string> needed_columns(const FrameSchema& source, const std::vector<Step>& steps, std::size_t first,
                                     std::optional<std::size_t> last = std::nullopt) {
  const std::size_t end = last.value_or(steps.size());
  // Schemas before each step, to turn "every column" into names.
  std::vector<FrameSchema> before;
  FrameSchema s = source;
  for (std::size_t i = first; i < end; ++i) {
    before.push_back(s);
    s = apply_schema(s, steps[i]);
  }
  std::set<std::string> needed;
  for (const auto& entry : s) needed.insert(entry.first);
  for (std::size_t k = end; k-- > first;) {
    const Step& step = steps[k];
    const FrameSchema& in = before[k - first];
    switch (step.kind) {
      case Kind::Filter: add_roots(needed, step.exprs); break;
      case Kind::WithColumns: {
        // A replaced column keeps its place only when it is read.
        for (const Expr& e : step.exprs) {
          const std::string name = e.output_name();
          if (!find(in, name)) needed.erase(name);
        }
        add_roots(needed, step.exprs);
        break;
      }
      case Kind::SelectExprs:
        needed.clear();
        add_roots(needed, step.exprs);
        break;
      case Kind::SelectNames: needed = std::set<std::string>(step.names.begin(), step.names.end()); break;
      case Kind::Drop:
        for (const auto& name : step.names) needed.erase(name);
        break;
      case Kind::Rename: {
        std::set<std::string> back;
        std::unordered_map<std::string, std::string> from_new;
        for (const auto& [from, to] : step.mapping) from_new[to] = from;
        std::unordered_set<std::string> renamed;
        for (const auto& [from, to] : step.mapping) renamed.insert(from);
        for (const auto& name : needed) {
          if (const auto it = from_new.find(name); it != from_new.end())
            back.insert(it->second);
          else if (!renamed.count(name))
            back.insert(name);
        }
        needed = std::move(back);
        break;
      }
      case Kind::Sort:
        for (const auto& key : step.keys) needed.insert(key.column);
        break;
      case Kind::Unique:
        if (step.subset)
          needed.insert(step.subset->begin(), step.subset->end());
        else
          for (const auto& entry : in) needed.insert(entry.first);
        break;
      case Kind::WithRowIndex: needed.erase(step.names.front()); break;
      case Kind::Head:
      case Kind::Slice: break;
    }
  }
  return needed;
}

/// Every column name that a step names: in expressions,
/// lists of names, renames, sort keys and subsets.
std::set<std::string> named_columns(const std::vector<Step>& steps) {
  std::set<std::string> named;
  for (const Step& step : steps) {
    add_roots(named, step.exprs);
    named.insert(step.names.begin(), step.names.end());
    for (const auto& [from, to] : step.mapping) {
      named.insert(from);
      named.insert(to);
    }
    for (const auto& key : step.keys) named.insert(key.column);
    if (step.subset) named.insert(step.subset->begin(), step.subset->end());
  }
  return named;
}

/// The rows the plan `steps` reads of `source`, in one pass, when the types
/// it expects of its columns (ScanSource::expected_schema) hold: the plan's
/// leading row-wise filters that the source accepts on those types run
/// inside the scan (`first` receives how many)
/// and `pruned` whether columns were left out. Nothing when the source
/// expects nothing, the plan fails its checks on the expected types, or a
/// column the plan names has another type: the plan is then checked on the
/// source's schema, as a plan always fails on the types it reads.
std::optional<DataFrame> scan_expected_held(const ScanSource& source, const std::vector<Step>& steps,
                                            std::size_t& first, bool& pruned) {
  const std::optional<FrameSchema> expected = source.expected_schema();
  if (!expected) return std::nullopt;
  ScanRequest request;
  std::size_t pushed = 0;
  std::set<std::string> needed;
  try {
    FrameSchema s = *expected;
    while (pushed < steps.size() && steps[pushed].kind == Kind::Filter && row_wise(steps[pushed].exprs.front()) &&
           source.accepts_expected_filter(steps[pushed].exprs.front(), *expected)) {
      s = apply_schema(s, steps[pushed]);
      request.predicates.push_back(steps[pushed].exprs.front());
      ++pushed;
    }
    needed = needed_columns(*expected, steps, pushed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::set<std::string> named = named_columns(steps);
  std::vector<std::string> columns;
  std::vector<std::string> checked;
  for (const auto& entry : *expected) {
    if (needed.count(entry.first)) columns.push_back(entry.first);
    if (needed.count(entry.first) || named.count(entry.first)) checked.push_back(entry.first);
  }
  const bool prune = columns.size() != expected->size();
  if (prune) request.columns = std::move(columns);
  std::optional<DataFrame> df = source.scan_expecting(request, *expected, checked);
  if (df) {
    first = pushed;
    pruned = prune;
  }
  return df;
}

std::optional<DataFrame> scan_expected(const ScanSource& source, const std::vector<Step>& steps, std::size_t& first,
                                       bool& pruned) {
  std::optional<DataFrame> df;
  source.hold([&] { df = scan_expected_held(source, steps, first, pruned); });
  return df;
}

/// `check()`, the checks of a plan's steps over the schema `source` of
/// `scan`: a column that the source lacks is the source's to report.
template <class F>
auto naming_source(const ScanSource& scan, const FrameSchema& source, F&& check) -> decltype(check()) {
  try {
    return check();
  } catch (const ColumnNotFound& e) {
    if (!find(source, e.column())) scan.column_not_found(e.column());
    throw;
  }
}

}  // namespace

LazyFrame::LazyFrame() : LazyFrame(DataFrame()) {}

LazyFrame::LazyFrame(DataFrame source) {
  auto plan = std::make_shared<Plan>();
  plan->frame = std::move(source);
  plan_ = std::move(plan);
}

LazyFrame::LazyFrame(std::shared_ptr<const ScanSource> source) {
  if (!source) throw oru::ValueError("LazyFrame: no scan source given");
  auto plan = std::make_shared<Plan>();
  plan->scan = std::move(source);
  plan_ = std::move(plan);
}

LazyFrame LazyFrame::then(Step step) const {
  auto plan = std::make_shared<Plan>(*plan_);
  plan->steps.push_back(std::move(step));
  return LazyFrame(std::shared_ptr<const Plan>(std::move(plan)));
}

LazyFrame LazyFrame::filter(const Expr& predicate) const {
  Step s;
  s.kind = Kind::Filter;
  s.exprs = {predicate};
  return then(std::move(s));
}

LazyFrame LazyFrame::with_columns(std::vector<Expr> exprs) const {
  Step s;
  s.kind = Kind::WithColumns;
  s.exprs = std::move(exprs);
  return then(std::move(s));
}

LazyFrame LazyFrame::select(std::vector<Expr> exprs) const {
  Step s;
  s.kind = Kind::SelectExprs;
  s.exprs = std::move(exprs);
  return then(std::move(s));
}

LazyFrame LazyFrame::select(const std::vector<std::string>& names) const {
  Step s;
  s.kind = Kind::SelectNames;
  s.names = names;
  return then(std::move(s));
}

LazyFrame LazyFrame::drop(std::vector<std::string> names, bool strict) const {
  Step s;
  s.kind = Kind::Drop;
  s.names = std::move(names);
  s.strict = strict;
  return then(std::move(s));
}

LazyFrame LazyFrame::rename(std::vector<std::pair<std::string, std::string>> mapping) const {
  Step s;
  s.kind = Kind::Rename;
  s.mapping = std::move(mapping);
  return then(std::move(s));
}

LazyFrame LazyFrame::sort(std::vector<SortKey> keys) const {
  Step s;
  s.kind = Kind::Sort;
  s.keys = std::move(keys);
  return then(std::move(s));
}

LazyFrame LazyFrame::head(std::size_t n) const {
  Step s;
  s.kind = Kind::Head;
  s.offset = static_cast<std::int64_t>(n);
  return then(std::move(s));
}

LazyFrame LazyFrame::slice(std::int64_t offset, std::optional<std::size_t> length) const {
  Step s;
  s.kind = Kind::Slice;
  s.offset = offset;
  s.length = length;
  return then(std::move(s));
}

LazyFrame LazyFrame::unique(std::optional<std::vector<std::string>> subset) const {
  Step s;
  s.kind = Kind::Unique;
  s.subset = std::move(subset);
  return then(std::move(s));
}

LazyFrame LazyFrame::with_row_index(std::string name, std::uint32_t offset) const {
  Step s;
  s.kind = Kind::WithRowIndex;
  s.names = {std::move(name)};
  s.index_offset = offset;
  return then(std::move(s));
}

FrameSchema LazyFrame::schema() const {
  const auto apply_steps = [this](FrameSchema s) {
    for (const Step& step : plan_->steps) s = apply_schema(s, step);
    return s;
  };
  if (!plan_->scan) return apply_steps(plan_->frame.schema());
  const FrameSchema source = plan_->scan->schema();
  return naming_source(*plan_->scan, source, [&] { return apply_steps(source); });
}

std::vector<std::string> LazyFrame::columns() const {
  std::vector<std::string> names;
  for (auto& entry : schema()) names.push_back(std::move(entry.first));
  return names;
}

DataFrame LazyFrame::collect() const {
  const auto& steps = plan_->steps;
  std::size_t first = 0;
  // The steps that pass their checks on the source's types: all of them,
  // or those before the first that fails.
  std::size_t checked = steps.size();
  DataFrame df;
  bool pruned = false;
  FrameSchema source_schema;
  std::optional<DataFrame> expected;
  if (plan_->scan) expected = scan_expected(*plan_->scan, steps, first, pruned);
  if (expected) {
    df = std::move(*expected);
  } else if (plan_->scan) {
    const ScanSource& source = *plan_->scan;
    source_schema = source.schema();
    // A plan fails as its steps come, as over a frame: a step that fails its
    // checks fails on the frame the steps before it give, once a failure of
    // theirs on the values read has had its turn. The scan reads what those
    // steps need; a first step that fails its checks fails before anything
    // is read.
    naming_source(source, source_schema, [&] {
      FrameSchema s = source_schema;
      for (std::size_t i = 0; i < steps.size(); ++i) {
        try {
          s = apply_schema(s, steps[i]);
        } catch (const std::exception&) {
          if (i == 0) throw;
          checked = i;
          break;
        }
      }
    });
    ScanRequest request;
    // Leading row-wise filters the source accepts run inside the scan.
    while (first < checked && steps[first].kind == Kind::Filter && row_wise(steps[first].exprs.front()) &&
           source.accepts_filter(steps[first].exprs.front())) {
      request.predicates.push_back(steps[first].exprs.front());
      ++first;
    }
    const std::set<std::string> needed = needed_columns(source_schema, steps, first, checked);
    std::vector<std::string> columns;
    for (const auto& entry : source_schema)
      if (needed.count(entry.first)) columns.push_back(entry.first);
    if (columns.size() != source_schema.size()) {
      request.columns = std::move(columns);
      pruned = true;
    }
    df = source.scan(request);
  } else {
    df = plan_->frame;
  }
  for (std::size_t i = first; i < checked; ++i) df = apply_step(df, steps[i], pruned);
  if (checked == steps.size()) return df;
  // The frame holds every column the steps checked give: the rest of the
  // plan runs as over a frame, a column the source lacks named as it says.
  return naming_source(*plan_->scan, source_schema, [&] {
    for (std::size_t i = checked; i < steps.size(); ++i) df = apply_step(df, steps[i], false);
    return df;
  });
}

std::string LazyFrame::describe_plan() const {
  std::string out = plan_->scan ? plan_->scan->describe() : "frame " + std::to_string(plan_->frame.height()) + " x " +
                                                                std::to_string(plan_->frame.width());
  const auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + repr_text(v[i]);
    return s;
  };
  const auto join_exprs = [](const std::vector<Expr>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].to_string();
    return s;
  };
  for (const Step& step : plan_->steps) {
    out += "\n";
    switch (step.kind) {
      case Kind::Filter: out += "filter " + step.exprs.front().to_string(); break;
      case Kind::WithColumns: out += "with_columns " + join_exprs(step.exprs); break;
      case Kind::SelectExprs: out += "select " + join_exprs(step.exprs); break;
      case Kind::SelectNames: out += "select " + join(step.names); break;
      case Kind::Drop: out += "drop " + join(step.names); break;
      case Kind::Rename: {
        out += "rename";
        for (const auto& [from, to] : step.mapping) out += " " + repr_text(from) + " -> " + repr_text(to);
        break;
      }
      case Kind::Sort: {
        std::vector<std::string> keys;
        for (const auto& k : step.keys) keys.push_back(k.column);
        out += "sort " + join(keys);
        break;
      }
      case Kind::Head: out += "head " + std::to_string(step.offset); break;
      case Kind::Slice:
        out += "slice " + std::to_string(step.offset) + " " + (step.length ? std::to_string(*step.length) : "end");
        break;
      case Kind::Unique: out += "unique" + (step.subset ? " " + join(*step.subset) : std::string()); break;
      case Kind::WithRowIndex: out += "with_row_index " + repr_text(step.names.front()); break;
    }
  }
  return out;
}

}  // namespace oru::frame
