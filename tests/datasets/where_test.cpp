// Where-specifications: the filter each form builds over a small table, the
// refusals, and the JSON form sent to the server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "datasets/base_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/expr.hpp"
#include "oru/value.hpp"

namespace {

using oru::Value;
using oru::ValueDict;
using oru::datasets::detail::_to_frame_expr;
using oru::datasets::detail::where_to_json;

// Keys are Values as well, so a case can use a number or a tuple as a key; the refusal tests below
// depend on that.
Value dict(std::initializer_list<ValueDict::Entry> entries) { return Value(ValueDict(entries)); }
Value tup(std::initializer_list<Value> items) { return Value::tuple(items); }
Value lst(std::initializer_list<Value> items) { return Value::list(items); }
// What an empty list means depends on its place: as the operand of "in" it keeps no row, but as
// the value of "and", "or" or a column it is refused with an index error.
Value empty_list() { return Value::list(Value::List{}); }

// R: texts in mixed case; A: integers; F: reals; X, Y: small codes.
oru::frame::DataFrame table() {
  // Row 5 lacks both R and A, and row 3 lacks F, so the expected ids also show how each form
  // treats missing values. "Nxrth" tells a literal character from a wildcard: "n.rth" finds it,
  // while "n_rth" finds nothing. Changing a cell can shift the expected ids of many cases at once.
  return oru::frame::DataFrame::from_json(R"({
    "id": [1, 2, 3, 4, 5, 6],
    "R":  ["North", "north", "South", "NORTHEAST", null, "Nxrth"],
    "A":  [17, 18, 30, 5, null, 12],
    "F":  [1.0, 12.0, null, 5.5, 2.0, 3.0],
    "X":  [1, 2, 1, 3, 2, 1],
    "Y":  [2, 2, 3, 3, 1, 2]
  })");
}

// Builds the filter from the spec, runs it over a fresh table and returns the ids of the rows
// kept. Errors from either step, building or filtering, pass through to the caller, which lets the
// refusal test cover both.
std::vector<std::int64_t> ids_where(const Value& spec) {
  const auto filtered = table().filter(_to_frame_expr(spec));
  std::vector<std::int64_t> ids;
  for (const Value& v : filtered.column("id").to_values()) ids.push_back(v.as_int());
  return ids;
}

// The ids must be listed in table order, because the vectors are compared element by element.
struct FilterCase {
  const char* name;
  Value spec;
  std::vector<std::int64_t> ids;
};

TEST(WhereSpec, EachFormKeepsTheRowsItDescribes) {
  // Each expected list can be worked out by hand from the table. In the first case R equal to
  // "north" leaves only row 2, since "North" differs in case, and its A of 18 passes >= 18. Where
  // "and" and "or" stand together, the "or" on X = 3 would give row 4, but the result is rows 2
  // and 5, from the "and" on X = 2.
  const std::vector<FilterCase> cases = {
      // Condition mappings: plain values, joined with AND.
      {"text value compares the text form, with an order comparison", dict({{"R", "north"}, {"A", tup({">=", 18})}}), {2}},
      {"number value compares the column", dict({{"X", 1}}), {1, 3, 6}},
      {"text value matches a number's text form", dict({{"A", "30"}}), {3}},
      {"two columns", dict({{"X", 1}, {"Y", 2}}), {1, 6}},
      {"missing value matches nothing", dict({{"R", Value()}}), {}},
      // Combinations.
      {"and ignores the other keys", dict({{"and", lst({dict({{"X", 1}}), dict({{"Y", 2}})})}, {"Z", 99}}), {1, 6}},
      {"and wins over or", dict({{"or", lst({dict({{"X", 3}})})}, {"and", lst({dict({{"X", 2}})})}}), {2, 5}},
      {"or of three", dict({{"or", lst({dict({{"X", 3}}), dict({{"Y", 1}}), dict({{"A", 30}})})}}), {3, 4, 5}},
      {"nested", dict({{"and", tup({dict({{"or", lst({dict({{"X", 1}}), dict({{"X", 3}})})}}), dict({{"Y", 3}})})}}),
       {3, 4}},
      // Membership.
      {"in texts", dict({{"R", lst({"in", lst({"North", "South"})})}}), {1, 3}},
      {"in a tuple", dict({{"R", tup({"in", tup({"North"})})}}), {1}},
      {"in nothing", dict({{"R", lst({"in", empty_list()})}}), {}},
      {"in numbers compares the column", dict({{"A", lst({"in", lst({17, 30})})}}), {1, 3}},
      {"in texts compares a number's text form", dict({{"A", lst({"in", lst({"17", "30"})})}}), {1, 3}},
      {"iin ignores case", dict({{"R", lst({"iin", lst({"NORTH", "south"})})}}), {1, 2, 3}},
      // Equality.
      {"== text", dict({{"R", tup({"==", "North"})}}), {1}},
      {"eq digits on integers", dict({{"A", tup({"eq", "12"})}}), {6}},
      {"== number", dict({{"A", tup({"==", 12})}}), {6}},
      {"== digits on reals", dict({{"F", tup({"==", "12.0"})}}), {2}},
      {"eqi", dict({{"R", tup({"eqi", "NORTH"})}}), {1, 2}},
      // Text matching.
      {"contains is a regular expression", dict({{"R", tup({"contains", "^N"})}}), {1, 4, 6}},
      {"contains is case-sensitive", dict({{"R", tup({"contains", "orth"})}}), {1, 2}},
      {"ilike with a trailing %", dict({{"R", tup({"ilike", "north%"})}}), {1, 2, 4}},
      {"ilike finds the fixed part anywhere", dict({{"R", tup({"ilike", "rth%"})}}), {1, 2, 4, 6}},
      {"ilike with a leading %", dict({{"R", tup({"ilike", "%EAST"})}}), {4}},
      {"ilike keeps _ literal", dict({{"R", tup({"ilike", "n_rth"})}}), {}},
      {"ilike keeps . as any character", dict({{"R", tup({"ilike", "n.rth"})}}), {1, 2, 4, 6}},
      // Ranges and order comparisons compare the column itself.
      {"between keeps both ends", dict({{"A", tup({"between", 17, 30})}}), {1, 2, 3}},
      {"between ignores extra operands", dict({{"A", tup({"between", 17, 18, 99})}}), {1, 2}},
      {">", dict({{"A", tup({">", 17})}}), {2, 3}},
      {"gt", dict({{"A", tup({"gt", 17})}}), {2, 3}},
      {">=", dict({{"A", tup({">=", 18})}}), {2, 3}},
      {"ge", dict({{"A", tup({"ge", 18})}}), {2, 3}},
      {"<", dict({{"A", tup({"<", 12})}}), {4}},
      {"lt", dict({{"A", tup({"lt", 12})}}), {4}},
      {"<=", dict({{"A", tup({"<=", 12})}}), {4, 6}},
      {"le", dict({{"A", tup({"le", 12})}}), {4, 6}},
      {"!= drops missing values", dict({{"A", tup({"!=", 17})}}), {2, 3, 4, 6}},
      {"ne on reals", dict({{"F", tup({"ne", 2.0})}}), {1, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure report, as all the cases share the same assertion line.
    SCOPED_TRACE(c.name);
    // A mismatch does not stop the loop, so one run reports every wrong case; an exception from
    // ids_where does end the test.
    EXPECT_EQ(ids_where(c.spec), c.ids);
  }
}

// The enumeration is scoped, so Kind::Value does not clash with the oru::Value type used
// throughout these tests.
enum class Kind { Type, Value, Index, Key };

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing. It also accepts
// classes derived from the one asked for.
bool is_kind(const std::exception& e, Kind kind) {
  switch (kind) {
    case Kind::Type:
      return dynamic_cast<const oru::TypeError*>(&e) != nullptr;
    case Kind::Value:
      return dynamic_cast<const oru::ValueError*>(&e) != nullptr;
    case Kind::Index:
      return dynamic_cast<const oru::IndexError*>(&e) != nullptr;
    case Kind::Key:
      return dynamic_cast<const oru::KeyError*>(&e) != nullptr;
  }
  // Each enumerator returns above, so only a value outside them gets here. A new Kind needs its
  // own case, or it would end up here and never match.
  return false;
}

struct ErrorCase {
  const char* name;
  Value spec;
  Kind kind;
  std::string message;  // empty: not checked
};

TEST(WhereSpec, RefusalsAndEvaluationErrors) {
  // A list or tuple given for a column is read as an operator form, which is why ["North",
  // "South"] fails on the operator 'North'. Messages quote texts but not numbers, as in 'IN'
  // against 1. Operator names are case-sensitive.
  const std::vector<ErrorCase> cases = {
      {"top-level list", lst({dict({{"X", 1}})}), Kind::Type, "Invalid where spec: [{'X': 1}]"},
      {"top-level text", Value("X"), Kind::Type, "Invalid where spec: 'X'"},
      {"member that is not a mapping", dict({{"and", lst({dict({{"X", 1}}), "Y"})}}), Kind::Type,
       "Invalid where spec: 'Y'"},
      {"operator in capitals", dict({{"R", tup({"IN", lst({"North"})})}}), Kind::Value, "Unsupported operator: 'IN'"},
      {"list as a plain value", dict({{"R", lst({"North", "South"})}}), Kind::Value, "Unsupported operator: 'North'"},
      {"operator that is not a text", dict({{"R", tup({1, 2})}}), Kind::Value, "Unsupported operator: 1"},
      {"empty mapping", dict({}), Kind::Index, ""},
      {"empty and", dict({{"and", empty_list()}}), Kind::Index, ""},
      {"empty or", dict({{"or", empty_list()}}), Kind::Index, ""},
      {"empty operator form", dict({{"R", empty_list()}}), Kind::Index, ""},
      {"between with one operand", dict({{"A", tup({"between", 1})}}), Kind::Index, ""},
      {"comparison without operand", dict({{"A", tup({">="})}}), Kind::Index, ""},
      {"and over a number", dict({{"and", 1}}), Kind::Type, ""},
      {"in over a text", dict({{"R", tup({"in", "North"})}}), Kind::Type, ""},
      {"iin over a number", dict({{"R", tup({"iin", 5})}}), Kind::Type, ""},
      {"column name that is not a text", dict({{1, 2}}), Kind::Type, ""},
      // Built, then refused by the engine when evaluated.
      {"mixed in compares the column", dict({{"A", lst({"in", lst({17, "x"})})}}), Kind::Type, ""},
      {"!= text compares the column", dict({{"A", tup({"!=", "12"})}}), Kind::Type, ""},
      {"order comparison with a text", dict({{"A", tup({">=", "a"})}}), Kind::Type, ""},
      {"missing column", dict({{"Q", 1}}), Kind::Key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)ids_where(c.spec);
      // Reached only when the spec was accepted and the table filtered without an error.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // On a wrong kind, the text of the error that did arrive is printed.
      EXPECT_TRUE(is_kind(e, c.kind)) << e.what();
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// The same two faults, an order comparison with a text and an absent column, do raise errors in
// the test above, where ids_where goes on to filter a table.
TEST(WhereSpec, BuildingTouchesNoData) {
  // Type mismatches and unknown columns surface only when a table is filtered.
  EXPECT_NO_THROW((void)_to_frame_expr(dict({{"nowhere", tup({">=", "text"})}})));
}

TEST(WhereSpec, CompactJson) {
  struct Case {
    const char* name;
    Value spec;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"keys in order, tuples as arrays", dict({{"region", "North"}, {"age", tup({">=", 18})}}),
       R"({"region":"North","age":[">=",18]})"},
      {"empty", dict({}), "{}"},
      {"non-ASCII escaped", dict({{"name", "Zo\xc3\xab \xe2\x82\xac"}}), R"({"name":"Zo\u00eb \u20ac"})"},
      {"scalars", dict({{"x", 2.0}, {"y", Value()}, {"z", true}, {"w", 1e-05}}),
       R"({"x":2.0,"y":null,"z":true,"w":1e-05})"},
      {"nested", dict({{"or", lst({dict({{"a", lst({"in", lst({1, 2})})}})})}}), R"({"or":[{"a":["in",[1,2]]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so a stray space or a different number format fails too.
    EXPECT_EQ(where_to_json(c.spec), c.json);
  }
  // JSON has no notation for NaN or infinity, so both must be refused rather than written out.
  EXPECT_THROW((void)where_to_json(dict({{"x", std::numeric_limits<double>::quiet_NaN()}})), oru::ValueError);
  EXPECT_THROW((void)where_to_json(dict({{"x", std::numeric_limits<double>::infinity()}})), oru::ValueError);
  // JSON object keys must be strings, and a tuple is refused as a key even though it is accepted
  // as a value.
  EXPECT_THROW((void)where_to_json(dict({{tup({"a"}), 1}})), oru::TypeError);
  // The byte ff never occurs in valid UTF-8, so there is no code point to escape.
  EXPECT_THROW((void)where_to_json(dict({{"x", "\xff"}})), oru::ValueError);
}

}  // namespace
