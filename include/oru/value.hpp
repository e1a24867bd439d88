#pragma once
// oru::Value: a value of any kind, as carried by error fields, answers,
// mapping values and the Object columns of a data frame.
//
// Kinds: null, flag, integer, real, text, list, tuple and ordered mapping.
// Lists, tuples and mappings are immutable and shared, so copying a Value is
// cheap. Equality follows the numeric tower (1 == 1.0 == true, NaN equals
// nothing, a text never equals a number); a list never equals a tuple.
//
// Two text forms are used by messages:
//   repr(): the short representation: 'a' (double quotes when the text holds a
//           single quote and no double quote), 2.0, 1e-05, True, None,
//           ['a', 'b'], ('a',), {'k': 1}
//   str():  the plain form: texts unquoted, everything else as repr().
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace oru {

class Value;

/// An insertion-ordered mapping from Value to Value. Setting an existing key
/// replaces its value and keeps its position. Lookup is linear: these mappings
/// hold the handful of entries of a message or a record, not data.
class ValueDict {
 public:
  using Entry = std::pair<Value, Value>;
  ValueDict();
  // Defined in the library, so that includers do not each compile the
  // copies of the entries' Values.
  ValueDict(const ValueDict& other);
  ValueDict(ValueDict&& other) noexcept;
  ValueDict& operator=(const ValueDict& other);
  ValueDict& operator=(ValueDict&& other) noexcept;
  ~ValueDict();
  ValueDict(std::initializer_list<Entry> entries);

  void set(Value key, Value value);
  [[nodiscard]] const Value* find(const Value& key) const;
  [[nodiscard]] bool contains(const Value& key) const;
  /// The value under `key`; KeyError with the key's short representation when absent.
  [[nodiscard]] const Value& at(const Value& key) const;
  bool erase(const Value& key);

  // Defined below, once Value is complete (an entry holds two Values).
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] bool empty() const noexcept;
  [[nodiscard]] std::vector<Entry>::const_iterator begin() const noexcept;
  [[nodiscard]] std::vector<Entry>::const_iterator end() const noexcept;
  [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

  friend bool operator==(const ValueDict& a, const ValueDict& b);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Real, Text, List, Tuple, Dict };
  using List = std::vector<Value>;

  Value() noexcept;
  Value(std::nullptr_t) noexcept;  // NOLINT
  Value(bool b) noexcept;          // NOLINT
  Value(int i) noexcept;           // NOLINT
  Value(long i) noexcept;          // NOLINT
  Value(long long i) noexcept;     // NOLINT
  Value(unsigned i) noexcept;      // NOLINT
  /// Unsigned values above INT64_MAX cannot be held exactly: OverflowError.
  Value(unsigned long i);                                           // NOLINT
  Value(unsigned long long i);                                      // NOLINT
  Value(double d) noexcept;                                         // NOLINT
  Value(float d) noexcept;                                          // NOLINT
  Value(const char* s);                                             // NOLINT
  Value(std::string s) noexcept;                                    // NOLINT
  Value(std::string_view s);                                        // NOLINT
  Value(ValueDict d);                                               // NOLINT
  // Defined in the library (with the constructors above), so that includers
  // do not each compile the variant's machinery.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  /// A list (["a", 1]) and a tuple (("a", 1)) are different kinds.
  static Value list(List items);
  static Value list(std::initializer_list<Value> items);
  static Value tuple(List items);
  static Value tuple(std::initializer_list<Value> items);
  static Value dict(ValueDict d);
  /// A list of texts, the most common list in messages.
  static Value text_list(const std::vector<std::string>& items);

  [[nodiscard]] Kind kind() const noexcept;
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const noexcept { return kind() == Kind::Bool; }
  [[nodiscard]] bool is_int() const noexcept { return kind() == Kind::Int; }
  [[nodiscard]] bool is_real() const noexcept { return kind() == Kind::Real; }
  /// Flag, integer or real.
  [[nodiscard]] bool is_number() const noexcept;
  [[nodiscard]] bool is_text() const noexcept { return kind() == Kind::Text; }
  [[nodiscard]] bool is_list() const noexcept { return kind() == Kind::List; }
  [[nodiscard]] bool is_tuple() const noexcept { return kind() == Kind::Tuple; }
  /// List or tuple.
  [[nodiscard]] bool is_sequence() const noexcept { return is_list() || is_tuple(); }
  [[nodiscard]] bool is_dict() const noexcept { return kind() == Kind::Dict; }

  // Accessors throw TypeError on the wrong kind.
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] std::int64_t as_int() const;  // flags count as 0/1
  [[nodiscard]] double as_real() const;       // flags and integers convert
  [[nodiscard]] const std::string& as_text() const;
  [[nodiscard]] const List& items() const;  // list or tuple
  [[nodiscard]] const ValueDict& as_dict() const;

  /// "NoneType", "bool", "int", "float", "str", "list", "tuple", "dict".
  [[nodiscard]] std::string_view type_name() const noexcept;
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string str() const;
  /// Truthiness: null, false, 0, 0.0, "", empty containers are false.
  [[nodiscard]] bool truthy() const noexcept;

  friend bool operator==(const Value& a, const Value& b);
  /// A hash consistent with ==: equal numbers of any kind hash alike.
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  struct Seq {
    List items;
    bool tuple = false;
  };
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const Seq>,
               std::shared_ptr<const ValueDict>>
      v_;
};

std::ostream& operator<<(std::ostream& os, const Value& v);

inline bool ValueDict::contains(const Value& key) const { return find(key) != nullptr; }
inline std::size_t ValueDict::size() const noexcept { return entries_.size(); }
inline bool ValueDict::empty() const noexcept { return entries_.empty(); }
inline std::vector<ValueDict::Entry>::const_iterator ValueDict::begin() const noexcept { return entries_.begin(); }
inline std::vector<ValueDict::Entry>::const_iterator ValueDict::end() const noexcept { return entries_.end(); }

struct ValueHash {
  std::size_t operator()(const Value& v) const noexcept { return v.hash(); }
};

/// The text form of a real: always a point or an exponent. Exponent form when
/// the decimal exponent is below -4 or at least 16, with at least two exponent
/// digits: 100000.0, 0.0001, 1e-05, 1e+16, 2.0, nan, inf, -inf. Shortest digits
/// that read back to the same double.
std::string format_real(double x);
/// The short representation of a text: 'a', or "it's" when it holds a single
/// quote and no double quote; backslashes, the quote in use and control
/// characters escaped (\n, \t, \r, \xNN, \\).
std::string repr_text(std::string_view s);
/// Short representations joined as a list: ['a', 'b'].
std::string repr_list(const std::vector<std::string>& texts);

}  // namespace oru

template <>
struct std::hash<oru::Value> {
  std::size_t operator()(const oru::Value& v) const noexcept { return v.hash(); }
};
