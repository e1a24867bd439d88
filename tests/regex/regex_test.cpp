#include "oru/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "oru/exceptions.hpp"

namespace {

using oru::Regex;

struct SearchCase {
  const char* pattern;
  std::string subject;
  bool search;
  bool full;
};

TEST(Regex, SearchAndFullMatch) {
  const std::vector<SearchCase> cases = {
      // Unicode-aware classes: letters of every script are word characters.
      {R"(\w)", "é", true, true},
      {R"(\w)", "ß", true, true},
      {R"(\w)", "漢", true, true},
      {R"(\w)", "_", true, true},
      {R"(\w)", "-", false, false},
      {R"(\w)", "\xC2\xA0", false, false},  // no-break space
      {R"(\w+)", "Ärger_2", true, true},
      {R"([^\w\s])", "'", true, true},
      {R"([^\w\s])", "é", false, false},
      {R"(\s)", "\xE2\x80\x83", true, true},  // em space
      {R"(\d)", "٣", true, true},           // Arabic-Indic digit three
      {R"([A-Za-z0-9_]+)", "abc_1", true, true},
      {R"([A-Za-z0-9_]+)", "abc-1", true, false},
      {R"([A-Za-z0-9_]+)", "", false, false},
      {"^[+-]?(?:\\d+(?:\\.\\d+)?|\\.\\d+)$", "+2.50", true, true},
      {"^[+-]?(?:\\d+(?:\\.\\d+)?|\\.\\d+)$", "1e3", false, false},
      // full_match retries alternatives until one covers the whole text.
      {"a|ab", "ab", true, true},
      {"a", "ba", true, false},
      // $ also matches before a final newline in a search.
      {"x$", "x\n", true, false},
      {"", "", true, true},
      {"(?i)abc", "ABC", true, true},
      {"(?x) a b  # comment", "ab", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " on '" + c.subject + "'");
    const Regex re(c.pattern);
    EXPECT_EQ(re.search(c.subject), c.search);
    EXPECT_EQ(re.full_match(c.subject).has_value(), c.full);
  }
}

TEST(Regex, GroupsSpansAndNames) {
  const Regex re(R"((?<lo>\d+)\s*,\s*(?<hi>\d+)(x)?)");
  EXPECT_EQ(re.group_count(), 3u);
  const auto m = re.find("[ 10 , 20 ]");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->str(), "10 , 20");
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->end(), 9u);
  EXPECT_EQ(m->str(1), "10");
  EXPECT_EQ(m->str("hi"), "20");
  EXPECT_EQ(m->start(2), 7u);
  EXPECT_EQ(m->group_index("lo"), 1u);
  EXPECT_FALSE(m->matched(3));
  EXPECT_EQ(m->str(3), "");
  EXPECT_EQ(m->start(3), oru::Match::npos);
  EXPECT_THROW((void)m->str(4), oru::IndexError);
  EXPECT_THROW((void)m->str("nope"), oru::KeyError);

  // Offsets are bytes; a start offset resumes the search there.
  const Regex word(R"(\w+)");
  const auto second = word.find("né ça", 4);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->str(), "ça");
  EXPECT_EQ(second->start(), 4u);
  EXPECT_FALSE(word.find("né", 3).has_value());
  EXPECT_THROW((void)word.find("né", 4), oru::IndexError);
  EXPECT_THROW((void)word.find("né", 2), oru::ValueError);  // inside "é"
  // Text before the start offset is still seen by \b.
  EXPECT_FALSE(Regex(R"(\bb)").find("ab", 1).has_value());
}

TEST(Regex, FindAllAndSplit) {
  struct Case {
    const char* pattern;
    const char* subject;
    std::vector<std::string> all;
    std::vector<std::string> split;
  };
  const std::vector<Case> cases = {
      {R"((\d+))", "region10", {"10"}, {"region", "10", ""}},
      {R"((\d+))", "10", {"10"}, {"", "10", ""}},
      {R"((\d+))", "abc", {}, {"abc"}},
      {R"((\d+))", "a1b22", {"1", "22"}, {"a", "1", "b", "22", ""}},
      {R"([A-Za-z0-9]+)", "e-mail_Address", {"e", "mail", "Address"}, {"", "-", "_", ""}},
      // Empty matches, including one right after a non-empty match.
      {"x*", "axb", {"", "x", "", ""}, {"", "a", "", "b", ""}},
      {"", "né", {"", "", ""}, {"", "n", "é", ""}},
      // A group that does not take part splits in as the empty text.
      {"(-)|(_)", "a-b", {"-"}, {"a", "-", "", "b"}},
      {R"(\d+)", "", {}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " on '" + c.subject + "'");
    const Regex re(c.pattern);
    std::vector<std::string> all;
    for (const auto& m : re.find_all(c.subject)) all.push_back(m.str());
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(re.split(c.subject), c.split);
  }
}

TEST(Regex, ReplaceAll) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {R"([\s\-]+)", "Q1a - Score  x", "_", "Q1a_Score_x"},
      {R"([^\w\s])", "don't-know é!", "", "dontknow é"},
      {R"((\w+)@(\w+))", "ann@x bob@y", "$2:$1", "x:ann y:bob"},
      {R"((?<user>\w+)@(?<host>\w+))", "ann@x", "${host}/${user}/${0}", "x/ann/ann@x"},
      {R"((\d))", "a1", "$${1}$$", "a${1}$"},
      {R"((\d))", "a1", "${1}0", "a10"},
      {R"((a)|(b))", "ab", "[$1|$2]", "[a|][|b]"},
      {R"(\d)", "a1", R"(\1)", R"(a\1)"},  // backslashes are literal
      {"x*", "axb", "-", "-a--b-"},
      {"", "né", "|", "|n|é|"},
      {"zzz", "no match", "y", "no match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " on '" + c.subject + "' with '" + c.replacement + "'");
    EXPECT_EQ(Regex(c.pattern).replace_all(c.subject, c.replacement), c.expected);
  }
}

TEST(Regex, Errors) {
  // A bad pattern names itself, the reason and the offset.
  try {
    Regex bad("ab(c");
    FAIL() << "no error for a bad pattern";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid regular expression 'ab(c': missing closing parenthesis at offset 4");
  }
  EXPECT_THROW(Regex("\xFF"), oru::ValueError);  // the pattern itself is not UTF-8
  EXPECT_THROW(Regex(R"(\C)"), oru::ValueError);  // a single byte could split a character

  const Regex re(R"((\d)(?<n>x)?)");
  for (const char* replacement : {"$3", "${9}", "${m}", "$", "$x", "${", "${}", "$1234567"}) {
    SCOPED_TRACE(replacement);
    EXPECT_THROW((void)re.replace_all("1", replacement), oru::ValueError);
  }

  // Invalid UTF-8 in the subject is an error for every operation, also when
  // the bad byte lies after the first match.
  const std::string invalid = "ab\xC3(";
  try {
    (void)re.search("1 \xC3\x28");
    FAIL() << "no error for invalid UTF-8";
  } catch (const oru::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid UTF-8 in regular expression subject at offset 2"),
              std::string::npos)
        << e.what();
  }
  const Regex word(R"(\w)");
  EXPECT_THROW((void)word.search(invalid), oru::ValueError);
  EXPECT_THROW((void)word.full_match(invalid), oru::ValueError);
  EXPECT_THROW((void)word.find(invalid), oru::ValueError);
  EXPECT_THROW((void)word.find_all(invalid), oru::ValueError);
  EXPECT_THROW((void)word.replace_all(invalid, "x"), oru::ValueError);
  EXPECT_THROW((void)word.split(invalid), oru::ValueError);
  EXPECT_THROW((void)word.search("\xED\xA0\x80"), oru::ValueError);  // an encoded surrogate
}

TEST(Regex, CatastrophicBacktrackingFailsFast) {
  const std::string subject = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
  for (const char* pattern : {"(a+)+$", "(a|a)+$", R"((\w+\s?)+$)"}) {
    SCOPED_TRACE(pattern);
    const Regex re(pattern);
    const auto t0 = std::chrono::steady_clock::now();
    try {
      (void)re.search(subject);
      FAIL() << "no error for a runaway match";
    } catch (const oru::RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("regular expression match limit exceeded"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW((void)re.replace_all(subject, "x"), oru::RuntimeError);
    // Far from the hours an unbounded match would take.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  }
}

TEST(Regex, LongSubjectsMatch) {
  // Deep backtracking state on a long subject stays within the limits.
  std::string subject(20'000, 'a');
  subject += 'c';
  const Regex re("(a|b)*c");
  EXPECT_TRUE(re.search(subject));
  EXPECT_EQ(re.replace_all(subject, "x"), "x");
}

TEST(Regex, SharedAcrossThreads) {
  const Regex re(R"((\w+)=(\d+))");
  const Regex copy = re;  // copies share the compiled pattern
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Regex& r = t % 2 ? re : copy;
      for (int i = 0; i < 500; ++i) {
        std::string s = "k";  // built piecewise: g++ 12 warns falsely on "k" + std::string
        s += std::to_string(t);
        s += '=';
        s += std::to_string(i);
        s += " é=1";
        const auto all = r.find_all(s);
        if (all.size() == 2 && all[0].str(2) == std::to_string(i) && r.full_match(all[1].str())) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 500));
}

}  // namespace
