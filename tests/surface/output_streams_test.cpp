// Printed results carry terminal styling only where a terminal (or a stream
// marked as one) receives them: pipes, files and string streams get the same
// layout without escape codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "categorical/ttest_render_blocks.hpp"
#include "fixtures.hpp"
#include "oru/oru.hpp"
#include "support/process_state.hpp"

namespace surface_test {
namespace {

namespace fs = std::filesystem;
using oru_test::ForcedTerminal;
using oru_test::StdoutPipe;

// Looks for the ESC byte (0x1b), which starts every terminal styling sequence.
bool has_escape(const std::string& text) { return text.find('\x1b') != std::string::npos; }

/// A printed result: its text form and how it writes itself onto a stream.
struct Printed {
  const char* name;
  // The to_string() result, styling included: what a terminal should receive, and, once stripped,
  // what any other stream should receive.
  std::string text_form;
  std::function<void(std::ostream&)> write;
};

// Each writer owns what it prints, because the locals here are gone by the time a test calls it.
// Results are captured by copy. The sample is held through a shared_ptr, since std::function needs
// a copyable callable.
std::vector<Printed> printed_results() {
  auto sample = std::make_shared<oru::Sample>(survey());  // a sample is not copied
  oru::Sample& s = *sample;
  std::vector<Printed> out;
  const oru::Estimate mean = s.estimation().mean("y");
  out.push_back({"estimate", mean.to_string(), [mean](std::ostream& os) { os << mean; }});
  const oru::Table table = s.categorical().tabulate("region");
  out.push_back({"table", table.to_string(), [table](std::ostream& os) { os << table; }});
  const oru::TTestResults ttest = s.categorical().ttest("y", {.mean_h0 = 15.0});
  out.push_back({"t-test", ttest.to_string(), [ttest](std::ostream& os) { os << ttest; }});
  out.push_back({"sample", s.to_string(), [sample](std::ostream& os) { os << *sample; }});
  const oru::Design design = s.design();
  out.push_back({"design", design.to_string(), [design](std::ostream& os) { os << design; }});
  return out;
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a scratch file path and removes the file afterwards. The process id in the name
// keeps test processes running at the same time apart.
class OutputStreams : public ::testing::Test {
 protected:
  void TearDown() override {
    // With an error code, remove does not throw when the file is missing, as after a test that
    // never writes it.
    std::error_code ec;
    fs::remove(file_, ec);
  }
  const fs::path file_ = fs::temp_directory_path() / ("oru-output-" + std::to_string(::getpid()) + ".txt");
};

TEST_F(OutputStreams, ResultsWriteEscapeCodesOnlyToTerminals) {
  for (const Printed& p : printed_results()) {
    SCOPED_TRACE(p.name);
    // Without an escape code here, the plain and styled forms would be equal and the comparisons
    // below would prove nothing.
    ASSERT_TRUE(has_escape(p.text_form)) << "the text form is the terminal form";
    const std::string plain = oru::console::strip_ansi(p.text_form);

    std::ostringstream string_stream;
    p.write(string_stream);
    EXPECT_EQ(string_stream.str(), plain);

    {
      // Opening truncates the file, so the previous result's text is gone. The enclosing block
      // closes the stream, which flushes it before read_all opens the file.
      std::ofstream file(file_);
      p.write(file);
    }
    EXPECT_EQ(read_all(file_), plain);

    StdoutPipe pipe;
    ASSERT_TRUE(pipe.ok());
    p.write(std::cout);
    // finish() puts the real standard output back, so the second pipe below saves that one and not
    // this pipe.
    EXPECT_EQ(pipe.finish(), plain);

    std::ostringstream marked;
    p.write(oru::console::force_terminal(marked));
    EXPECT_EQ(marked.str(), p.text_form);

    // Descriptor 1 is a pipe here too, yet styled text is expected: the mark on std::cout decides,
    // not what lies behind it.
    StdoutPipe forced_pipe;
    {
      const ForcedTerminal forced(std::cout);
      p.write(std::cout);
    }
    EXPECT_EQ(forced_pipe.finish(), p.text_form);
  }
}

TEST_F(OutputStreams, ShowFollowsTheStreamAndItsPlainSwitch) {
  oru::Sample s = survey();
  const oru::Table table = s.categorical().tabulate("region");
  const oru::TTestResults results = s.categorical().ttest("y", {.mean_h0 = 15.0});
  // front() below needs an element, so a wrong size has to stop the test here.
  ASSERT_EQ(results.size(), 1U);
  const auto& one = std::get<oru::TTestOneGroup>(results.items().front());
  const oru::Design design = s.design();
  // The table's styled drawing and its plain-text table, as show_table writes them.
  std::ostringstream table_styled;
  // The string stream is marked as a terminal so that it receives the styled drawing; the piped
  // form is later derived from it by stripping.
  oru::tables::show_table(table, {}, oru::console::force_terminal(table_styled));
  std::ostringstream table_plain;
  oru::tables::show_table(table, {.use_rich = false}, table_plain);
  ASSERT_TRUE(has_escape(table_styled.str()));
  EXPECT_NE(table_plain.str().find(" | "), std::string::npos) << table_plain.str();
  // show() is expected to end its output with a newline that the text forms lack, hence the one
  // added here and in the cases below.
  const std::string one_plain = oru::ttests::_plain_one_sample(one) + "\n";
  struct Case {
    const char* name;
    std::function<void()> show;  // prints to standard output
    std::string styled;          // what a terminal receives
    std::string plain;           // what a pipe receives
  };
  // The lambdas capture by reference, so the cases must not outlive the results above. Where the
  // plain switch is set, styled and plain are the same text, because the switch wins even on a
  // marked stream.
  const std::vector<Case> cases = {
      {"table", [&] { table.show(); }, table_styled.str(), oru::console::strip_ansi(table_styled.str())},
      {"table, plain switch", [&] { table.show({.use_rich = false}); }, table_plain.str(), table_plain.str()},
      {"t-test", [&] { one.show(); }, one.to_string() + "\n", oru::console::strip_ansi(one.to_string()) + "\n"},
      {"t-test, plain switch", [&] { one.show({.use_rich = false}); }, one_plain, one_plain},
      {"design", [&] { design.show(); }, design.to_string() + "\n",
       oru::console::strip_ansi(design.to_string()) + "\n"},
  };
  // Shows each case twice, first into an unmarked pipe and then with std::cout marked as a
  // terminal. The mark is dropped at the end of its block, so the next case starts unmarked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutPipe pipe;
    ASSERT_TRUE(pipe.ok());
    c.show();
    EXPECT_EQ(pipe.finish(), c.plain);
    StdoutPipe forced_pipe;
    {
      const ForcedTerminal forced(std::cout);
      c.show();
    }
    EXPECT_EQ(forced_pipe.finish(), c.styled);
  }
  // The t-test's plain switch on a string stream: the plain-text form too.
  std::ostringstream out;
  one.show(oru::console::force_terminal(out), {.use_rich = false});
  EXPECT_EQ(out.str(), one_plain);
}

}  // namespace
}  // namespace surface_test
