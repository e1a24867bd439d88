// load_dataset against a server of the test's own on 127.0.0.1: the preview's
// request, the fallback, the cache, refused names, answers that must not be
// cached, and bounded waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datasets/base_internal.hpp"
#include "datasets/http.hpp"
#include "loopback_server.hpp"
#include "oru/datasets/datasets.hpp"
#include "engine/io/frame_files.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"
#include "oru/logging/logging.hpp"
#include "oru/value.hpp"

namespace {

namespace fs = std::filesystem;
namespace logging = oru::logging;
using oru::Value;
using oru::ValueDict;
using oru_test::LoopbackServer;
using oru_test::Reply;
using oru_test::Request;
using Params = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

// The test server matches these paths exactly. Both contain the name demo, so a request for
// another dataset gets its 404.
const char* const kPreviewPath = "/api/data/examples/by-name/demo/preview";
const char* const kDownloadPath = "/api/data/examples/by-name/demo/download";

// Every column except id has one missing value, so filters and sorts meet nulls. The ids follow
// row order, which lets a result be checked by its ids alone.
oru::frame::DataFrame dataset() {
  return oru::frame::DataFrame::from_json(R"({
    "id":     [1, 2, 3, 4, 5],
    "region": ["North", "South", "North", null, "North"],
    "age":    [15, 30, 45, 60, null],
    "income": [1.5, 2.5, null, 4.5, 5.5]
  })");
}

std::vector<std::int64_t> ids(const oru::frame::DataFrame& df) {
  std::vector<std::int64_t> out;
  for (const Value& v : df.column("id").to_values()) out.push_back(v.as_int());
  return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of every exception nested in `e`, outermost first.
std::vector<std::string> chain(const std::exception& e) {
  std::vector<std::string> out{e.what()};
  try {
    // Does nothing when the exception carries no nested one, which is what ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    for (auto& s : chain(inner)) out.push_back(std::move(s));
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fresh folder standing in for the home folder, the dataset's Parquet bytes,
// a capture of the loader's log, and the loader pointed at the test's server.
class LoadDataset : public ::testing::Test {
 protected:
  // Builds a private world for each test. The random part of the folder name keeps test processes
  // running at the same time from sharing a cache.
  void SetUp() override {
    std::random_device rd;
    home_ = fs::temp_directory_path() / ("oru-datasets-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(home_);
    // Only the path is set. The folder is not created, so tests can tell whether the loader made
    // it.
    cache_ = home_ / ".oru" / "datasets";
    const fs::path file = home_ / "fixture.parquet";
    oru::engine::io::write_parquet(dataset(), file);
    // The fixture is written, read back as bytes and deleted, leaving an empty home folder and the
    // exact content the download will serve.
    parquet_ = read_bytes(file);
    fs::remove(file);
    // The logger is not owned by the fixture, so its level is saved here and put back in TearDown.
    // DEBUG lets the loader's ordinary messages reach the capture as well as its warnings.
    log_level_ = logger_.level();
    logger_.set_level(logging::DEBUG);
    logger_.add_handler(capture_);
  }
  void TearDown() override {
    // An empty optional drops the override, so the next test does not talk to a server that is
    // gone.
    oru::datasets::detail::set_dataset_server_for_testing(std::nullopt);
    logger_.remove_handler(capture_);
    logger_.set_level(log_level_);
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, so cleanup cannot fail the
    // test.
    fs::remove_all(home_, ec);
  }

  // Points the loader at base_url and the test's cache. One timeout serves for the preview, the
  // connection and the idle wait, and ten seconds is ample for a loopback answer.
  void use(const std::string& base_url, milliseconds timeout = milliseconds(10'000)) {
    oru::datasets::detail::set_dataset_server_for_testing(oru::datasets::detail::DatasetServer{
        .base_url = base_url,
        .cache_dir = cache_,
        .preview_timeout = timeout,
        .download_connect_timeout = timeout,
        .download_idle_timeout = timeout});
  }

  // A server whose preview answers `preview` and whose download sends the
  // dataset's file (or `download` when given).
  std::unique_ptr<LoopbackServer> serve(Reply preview, std::optional<Reply> download = std::nullopt) {
    Reply file{.content_type = "application/octet-stream", .body = parquet_};
    // The replies are captured by value because the handler lives on in the returned server after
    // this function's locals are gone. The caller must keep the server alive for as long as it
    // loads.
    auto server = std::make_unique<LoopbackServer>([preview, download, file](const Request& r) {
      if (r.path == kPreviewPath) return preview;
      if (r.path == kDownloadPath) return download.value_or(file);
      // A wrongly built path therefore appears as a failed request instead of getting a plausible
      // answer.
      return Reply{.status = 404, .body = "{}"};
    });
    use(server->base_url());
    return server;
  }

  // Plants a file under the name the loader looks for, as an earlier download would have left it.
  // Passing fewer rows than the served file makes the two easy to tell apart.
  void put_in_cache(const oru::frame::DataFrame& df) {
    fs::create_directories(cache_);
    oru::engine::io::write_parquet(df, cache_ / "demo.parquet");
  }

  // File names in the cache folder.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    // directory_iterator throws on a missing folder, so an absent cache counts as empty. Iteration
    // order is unspecified, which does not matter for the lists of at most one name compared here.
    if (!fs::exists(cache_)) return out;
    for (const auto& e : fs::directory_iterator(cache_)) out.push_back(e.path().filename().string());
    return out;
  }

  std::vector<std::string> messages() const { return capture_->messages(); }

  fs::path home_;
  fs::path cache_;
  // What the download serves and what a cached copy must match byte for byte.
  std::string parquet_;
  logging::Logger& logger_ = logging::get_logger("oru.datasets.base");
  // Shared with the logger while attached, and kept by the fixture to read the records and to
  // detach it again.
  std::shared_ptr<logging::CapturingHandler> capture_ = std::make_shared<logging::CapturingHandler>();
  int log_level_ = logging::NOTSET;
};

// Two rows, ids 3 then 1. The served file starts with 1 and has five rows, so the ids reveal which
// source answered.
const Reply kPreviewRows{.body = R"([{"id": 3, "age": 45}, {"id": 1, "age": 15}])"};

TEST_F(LoadDataset, PreviewSendsTheQueryAndReturnsTheServersTable) {
  auto server = serve(kPreviewRows);
  const auto df = oru::load_dataset(
      "demo", {.limit = 7,
               .where = ValueDict{{"region", "North"}, {"age", Value::tuple({">=", 18})}},
               .select = {"id", "age"},
               .order_by = {"age", "id"},
               .descending = std::vector<bool>{true, false}});
  EXPECT_EQ(ids(df), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"id", "age"}));

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kPreviewPath);
  // The limit travels as n and lists are joined by commas. The filter is compact JSON with its
  // keys in insertion order, and the tuple (">=", 18) becomes an array.
  EXPECT_EQ(requests[0].params, (Params{{"n", "7"},
                                        {"where", R"({"region":"North","age":[">=",18]})"},
                                        {"select", "id,age"},
                                        {"order_by", "age,id"},
                                        {"desc", "true,false"}}));
  // The decoded parameters above would look right even if reserved characters had been sent bare,
  // so the undecoded query is searched for them. The comma is included, hence the one in "id,age"
  // must be escaped too.
  EXPECT_EQ(requests[0].raw_query.find_first_of(" \"{}[],"), std::string::npos) << requests[0].raw_query;
  EXPECT_FALSE(fs::exists(cache_));  // the preview leaves the cache alone
}

TEST_F(LoadDataset, PreviewParameters) {
  struct Case {
    const char* name;
    oru::LoadDatasetOptions options;
    Params params;
  };
  // Unset options send nothing, apart from the limit, which defaults to 100. An empty filter is
  // not the same as an unset one and goes out as {}. A single direction is repeated for each sort
  // key, so three keys give true,true,true.
  const std::vector<Case> cases = {
      {"defaults", {}, {{"n", "100"}}},
      {"empty where is still sent", {.where = ValueDict{}}, {{"n", "100"}, {"where", "{}"}}},
      {"one direction for every key",
       {.order_by = {"a", "b", "c"}, .descending = true},
       {{"n", "100"}, {"order_by", "a,b,c"}, {"desc", "true,true,true"}}},
      {"directions without keys are ignored",
       {.descending = std::vector<bool>{true}},
       {{"n", "100"}}},
      {"non-ASCII as escapes",
       {.limit = 0, .where = ValueDict{{"city", "K\xc3\xb6ln"}}},
       {{"n", "0"}, {"where", R"({"city":"K\u00f6ln"})"}}},
      {"columns of one", {.select = {"x"}}, {{"n", "100"}, {"select", "x"}}},
  };
  auto server = serve(Reply{.body = R"({"id": [1]})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server handles all the cases and its request list keeps growing, so each case counts
    // from here.
    const std::size_t before = server->requests().size();
    const auto df = oru::load_dataset("demo", c.options);
    EXPECT_EQ(ids(df), (std::vector<std::int64_t>{1}));  // an object of columns is a table too
    const auto requests = server->requests();
    // Exactly one new request, asserted before back is read below.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().params, c.params);
  }
}

TEST_F(LoadDataset, DescendingOfTheWrongLengthFailsBeforeAnyRequest) {
  auto server = serve(kPreviewRows);
  try {
    (void)oru::load_dataset("demo", {.order_by = {"a", "b", "c"}, .descending = std::vector<bool>{true, false}});
    ADD_FAILURE() << "no error";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "Length of `descending` must match `order_by`.");
  }
  // The length check comes before the preview, so neither road was tried.
  EXPECT_TRUE(server->requests().empty());
}

// The limit of 1 belongs to the preview alone. The fallback filters to ids 1, 3 and 5 with ages
// 15, 45 and missing, and the descending sort gives 5, 3, 1.
TEST_F(LoadDataset, FailedPreviewFallsBackToTheWholeFilteredDataset) {
  auto server = serve(Reply{.status = 500, .body = "oops"});
  const auto df = oru::load_dataset("demo", {.limit = 1,
                                             .where = ValueDict{{"region", "North"}},
                                             .select = {"id", "age"},
                                             .order_by = {"age"},
                                             .descending = true});
  // Every matching row (no limit of 1), sorted descending with the missing age first.
  EXPECT_EQ(ids(df), (std::vector<std::int64_t>{5, 3, 1}));
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"id", "age"}));
  EXPECT_EQ(server->count("/preview"), 1U);
  EXPECT_EQ(server->count("/download"), 1U);

  const fs::path file = cache_ / "demo.parquet";
  const auto log = messages();
  // The entries are indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(log.size(), 3U);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The middle
  // of the message holds the cause, checked for the status on the next line.
  EXPECT_TRUE(log[0].rfind("Preview failed (", 0) == 0) << log[0];
  EXPECT_TRUE(contains(log[0], "500")) << log[0];
  EXPECT_TRUE(log[0].ends_with("), falling back to full download.")) << log[0];
  EXPECT_EQ(capture_->records()[0].level(), logging::WARNING);
  EXPECT_EQ(log[1], "Downloading dataset 'demo' to " + file.string() + " ...");
  EXPECT_EQ(log[2], "Download complete.");
  // The finished file stands alone, so a leftover partial or temporary file would fail this.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"demo.parquet"}));
  EXPECT_EQ(read_bytes(file), parquet_);
}

TEST_F(LoadDataset, CachedFileServesLaterLoadsWithoutRequests) {
  auto server = serve(kPreviewRows);
  // Without a limit the loader skips the preview and goes straight to the local road, so the
  // single request counted below is the download.
  const auto first = oru::load_dataset("demo", {.limit = std::nullopt});
  EXPECT_EQ(ids(first), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(server->requests().size(), 1U);

  // Drops the messages of the first load, so that the check below sees only those of the second.
  capture_->clear();
  const auto second = oru::load_dataset("demo", {.limit = std::nullopt, .where = ValueDict{{"age", Value::list({"<", 40})}}});
  // Ages 15 and 30 pass the filter below 40. The row with the missing age is left out.
  EXPECT_EQ(ids(second), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(server->requests().size(), 1U);  // no request at all
  EXPECT_EQ(messages(), (std::vector<std::string>{"Loading cached dataset from: " + (cache_ / "demo.parquet").string()}));

  // force_local with a limit: the cached file, every row.
  EXPECT_EQ(oru::load_dataset("demo", {.force_local = true}).height(), 5U);
  EXPECT_EQ(server->requests().size(), 1U);

  // force_download with the preview road: the preview answers, the cache stays.
  (void)oru::load_dataset("demo", {.force_download = true});
  EXPECT_EQ(server->count("/preview"), 1U);
  EXPECT_EQ(server->count("/download"), 1U);

  // force_download on the local road downloads again.
  (void)oru::load_dataset("demo", {.force_local = true, .force_download = true});
  // The first load of this test and this forced one make two downloads.
  EXPECT_EQ(server->count("/download"), 2U);
}

TEST_F(LoadDataset, CacheIsKeyedByNameWhateverTheServer) {
  // The file cached from another server is reused when the preview cannot be reached.
  put_in_cache(dataset().head(2));
  // Nothing listens on this port, so the preview fails at the connection and there is no server to
  // download from.
  use("http://127.0.0.1:" + std::to_string(oru_test::closed_loopback_port()));
  const auto df = oru::load_dataset("demo");
  EXPECT_EQ(ids(df), (std::vector<std::int64_t>{1, 2}));
  const auto log = messages();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_TRUE(log[0].rfind("Preview failed (Cannot connect to 127.0.0.1:", 0) == 0) << log[0];
  EXPECT_EQ(log[1], "Loading cached dataset from: " + (cache_ / "demo.parquet").string());
}

TEST_F(LoadDataset, LocalRoadSortsAfterSelecting) {
  auto server = serve(kPreviewRows);
  // Selecting id drops age before the sort asks for it. Sorting first would have succeeded.
  EXPECT_THROW((void)oru::load_dataset("demo", {.limit = std::nullopt, .select = {"id"}, .order_by = {"age"}}),
               oru::frame::ColumnNotFound);
  const auto df = oru::load_dataset("demo", {.limit = std::nullopt, .order_by = {"region", "id"},
                                             .descending = std::vector<bool>{false, true}});
  // Regions ascend with the missing one first, giving id 4. North follows with its ids descending,
  // 5, 3, 1, and then South with 2.
  EXPECT_EQ(ids(df), (std::vector<std::int64_t>{4, 5, 3, 1, 2}));  // missing region first
}

TEST_F(LoadDataset, PreviewBodyThatIsNotATableEndsTheCall) {
  // Not JSON at all, a JSON text, and an array whose items are not rows. Each comes with a success
  // status, which is what separates these from the failed preview that falls back.
  const std::vector<std::string> bodies = {"<html>busy</html>", R"("just text")", R"([1, 2])"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    // Each round has its own server, and serve points the loader at it.
    auto server = serve(Reply{.body = body});
    EXPECT_THROW((void)oru::load_dataset("demo"), oru::ValueError);
    EXPECT_EQ(server->count("/download"), 0U);  // no fallback
  }
}

TEST_F(LoadDataset, RefusedNamesMakeNoRequest) {
  auto server = serve(kPreviewRows);
  // The explicit length keeps the text after the null character, which would otherwise end the
  // string. Separators and dot names are refused because the name becomes part of a file path,
  // while ?, # and % would change the meaning of the URL.
  const std::vector<std::string> names = {"", ".", "..", "a/b", "../demo", "a\\b", "a b", "a%2Fb", "demo?x=1",
                                          "demo#", "K\xc3\xb6ln", std::string("a\0b", 3),
                                          std::string(248, 'd')};  // one more than a file name leaves room for
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The name is tried on the preview road, on the local road and directly in the download
    // helper, so none of the three may depend on another having checked it.
    EXPECT_THROW((void)oru::load_dataset(name), oru::ValueError);
    EXPECT_THROW((void)oru::load_dataset(name, {.limit = std::nullopt}), oru::ValueError);
    EXPECT_THROW((void)oru::datasets::detail::_download_parquet_cached(server->base_url() + "/x", name),
                 oru::ValueError);
  }
  EXPECT_TRUE(server->requests().empty());
  // Refusal comes before the cache folder is created.
  EXPECT_FALSE(fs::exists(cache_));
  try {
    (void)oru::load_dataset("a/b");
  } catch (const oru::ValueError& e) {
    EXPECT_TRUE(std::string(e.what()).rfind("Invalid dataset name 'a/b'", 0) == 0) << e.what();
  }
  try {
    (void)oru::load_dataset(std::string(300, 'd'));
  } catch (const oru::ValueError& e) {
    // The extension .parquet takes 8 characters, and 247 + 8 = 255 is the usual limit for one file
    // name.
    EXPECT_NE(std::string(e.what()).find("at most 247 characters"), std::string::npos) << e.what();
  }
  // The longest name there is room for is a name like any other.
  put_in_cache(dataset());
  // put_in_cache writes demo.parquet, so the planted file is renamed to the dataset name under
  // test.
  fs::rename(cache_ / "demo.parquet", cache_ / (std::string(247, 'd') + ".parquet"));
  EXPECT_EQ(oru::load_dataset(std::string(247, 'd'), {.limit = std::nullopt}).height(), 5U);
  // Every character a name may hold.
  put_in_cache(dataset());
  // Upper and lower case letters, digits, hyphen, underscore and dot are all accepted, and a dot
  // inside the name does not disturb the extension.
  fs::rename(cache_ / "demo.parquet", cache_ / "Demo-2_v1.0.parquet");
  EXPECT_EQ(oru::load_dataset("Demo-2_v1.0", {.limit = std::nullopt}).height(), 5U);
}

TEST_F(LoadDataset, AnswersThatAreNotParquetAreNeverCached) {
  using F = Reply::Framing;
  // Shortens the table below. The bytes belong to the fixture and outlive it.
  const std::string& pq = parquet_;
  struct Case {
    const char* name;
    Reply reply;
    std::string reason;  // part of the message
  };
  // Each way of cutting a file short is noticed by a different check. A declared length or chunked
  // framing shows that bytes are missing. When the end of the connection marks the end of the
  // body, only the missing closing marker gives it away. Garbage between two markers passes that
  // test and fails as Parquet, and a bare PAR1 is too short to hold both markers.
  const std::vector<Case> cases = {
      {"error page with a success status", Reply{.content_type = "text/html", .body = "<html><body>Sorry</body></html>"},
       "not a Parquet file"},
      {"failure status", Reply{.status = 404, .body = "missing"}, "HTTP status 404 (Not Found)"},
      {"cut short, length declared", Reply{.body = pq, .send_bytes = pq.size() / 2}, "closed after"},
      {"cut short, no length", Reply{.body = pq, .framing = F::Close, .send_bytes = pq.size() - 10},
       "does not begin and end with the marker PAR1"},
      {"cut short, chunked", Reply{.body = pq, .framing = F::Chunked, .send_bytes = pq.size() / 2},
       "closed before the answer was complete"},
      {"markers around garbage", Reply{.body = "PAR1" + std::string(100, 'x') + "PAR1"}, "not a Parquet file"},
      {"tiny", Reply{.body = "PAR1"}, "holds only 4 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 503 is never asked for, because a load without a limit goes straight to the download.
    auto server = serve(Reply{.status = 503}, c.reply);
    try {
      (void)oru::load_dataset("demo", {.limit = std::nullopt});
      ADD_FAILURE() << "no error";
    } catch (const oru::RuntimeError& e) {
      const auto texts = chain(e);
      EXPECT_TRUE(texts[0].rfind("Failed to download dataset: ", 0) == 0) << texts[0];
      EXPECT_TRUE(contains(texts[0], c.reason)) << texts[0];
      // The nested cause is asserted because the next line indexes it.
      ASSERT_GE(texts.size(), 2U);  // the cause is kept
      // The outer message is the fixed prefix followed by the text of the cause, so the detail is
      // not lost to callers that read only the outer one.
      EXPECT_EQ("Failed to download dataset: " + texts[1], texts[0]);
    }
    // A rejected answer leaves nothing behind, neither under the final name nor under a temporary
    // one.
    EXPECT_TRUE(cache_files().empty());
  }
}

TEST_F(LoadDataset, FailedForcedDownloadKeepsTheCachedFile) {
  // Three rows, so this file differs from the one served and an overwrite would change its bytes.
  put_in_cache(dataset().head(3));
  const std::string before = read_bytes(cache_ / "demo.parquet");
  // Only 100 bytes of the file are sent, so the forced download breaks off after it has begun.
  auto server = serve(kPreviewRows, Reply{.body = parquet_, .send_bytes = 100});
  EXPECT_THROW((void)oru::load_dataset("demo", {.force_local = true, .force_download = true}), oru::RuntimeError);
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"demo.parquet"}));
  EXPECT_EQ(read_bytes(cache_ / "demo.parquet"), before);
}

TEST_F(LoadDataset, EveryFramingOfTheAnswerIsRead) {
  using F = Reply::Framing;
  for (const F framing : {F::Length, F::Chunked, F::Close}) {
    SCOPED_TRACE(static_cast<int>(framing));
    // Without this the second and third rounds would read the file cached by the first and never
    // test their own framing.
    fs::remove_all(cache_);
    auto server = serve(Reply{.body = kPreviewRows.body, .framing = framing},
                        Reply{.body = parquet_, .framing = framing});
    // The preview and the download pass through the same framing, one checked by its rows and the
    // other also by its bytes.
    EXPECT_EQ(ids(oru::load_dataset("demo")), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(ids(oru::load_dataset("demo", {.limit = std::nullopt})), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(read_bytes(cache_ / "demo.parquet"), parquet_);
  }
}

TEST_F(LoadDataset, StalledServersAreGivenUpOnInBoundedTime) {
  // The servers stall for 20 seconds and the test allows 10, so finishing in time shows that the
  // one-second timeout ended the wait and not the stall running out.
  const milliseconds timeout(1000);
  const auto elapsed_since = [](auto start) {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  };
  {
    // A preview that never answers: the warning, then the download.
    auto server = serve(Reply{.body = kPreviewRows.body, .stall_before = milliseconds(20'000)});
    // serve has just installed the ten-second default, so the shorter timeout must be set after
    // it.
    use(server->base_url(), timeout);
    const auto start = std::chrono::steady_clock::now();
    // Five rows come from the download, since the preview would have given two.
    EXPECT_EQ(oru::load_dataset("demo").height(), 5U);
    EXPECT_LT(elapsed_since(start), milliseconds(10'000));
    ASSERT_FALSE(messages().empty());
    EXPECT_TRUE(contains(messages()[0], "timed out after 1 s")) << messages()[0];
  }
  // The first block left a cached file, which would satisfy the next load without a request.
  fs::remove_all(cache_);
  {
    // A download that stops halfway: given up after the idle time, nothing cached.
    auto server = serve(kPreviewRows, Reply{.body = parquet_,
                                            .send_bytes = parquet_.size() / 2,
                                            .stall_after = milliseconds(20'000)});
    use(server->base_url(), timeout);
    const auto start = std::chrono::steady_clock::now();
    try {
      (void)oru::load_dataset("demo", {.force_local = true});
      ADD_FAILURE() << "no error";
    } catch (const oru::RuntimeError& e) {
      // Half the file has arrived by then, so it is the wait for more data that expires, not the
      // connection.
      EXPECT_TRUE(contains(e.what(), "Failed to download dataset: Waiting for data from 127.0.0.1:")) << e.what();
      EXPECT_TRUE(contains(e.what(), "timed out")) << e.what();
    }
    EXPECT_LT(elapsed_since(start), milliseconds(10'000));
    EXPECT_TRUE(cache_files().empty());
  }
}

TEST_F(LoadDataset, UnusableBaseUrls) {
  struct Case {
    std::string base_url;
    std::string reason;
  };
  // Each address fails at a different stage: no scheme to read, a scheme that is supported but has
  // no listener, and a scheme that is not supported.
  const std::vector<Case> cases = {
      {"", "has no http:// scheme"},
      // https is spoken; nothing listens there, so the connection fails first.
      {"https://127.0.0.1:" + std::to_string(oru_test::closed_loopback_port()), "Cannot connect to 127.0.0.1:"},
      {"ftp://127.0.0.1:9", "Unsupported URL scheme 'ftp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // The capture lasts for the whole test, so it is emptied before each case to keep the count
    // below exact.
    capture_->clear();
    use(c.base_url);
    try {
      (void)oru::load_dataset("demo");
      ADD_FAILURE() << "no error";
    } catch (const oru::RuntimeError& e) {
      EXPECT_TRUE(std::string(e.what()).rfind("Failed to download dataset: ", 0) == 0) << e.what();
      EXPECT_TRUE(contains(e.what(), c.reason)) << e.what();
    }
    const auto log = messages();
    // The bad address fails both roads: a warning for the preview, then the start of the download,
    // with no completion message.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_TRUE(log[0].rfind("Preview failed (", 0) == 0 && contains(log[0], c.reason)) << log[0];
    EXPECT_EQ(log[1], "Downloading dataset 'demo' to " + (cache_ / "demo.parquet").string() + " ...");
    EXPECT_TRUE(cache_files().empty());
  }
}

TEST_F(LoadDataset, HttpsToAPlainServerFailsInTheHandshake) {
  auto server = serve(kPreviewRows);
  // The server is reached but speaks plain HTTP, so the connection succeeds and the handshake
  // cannot. The short timeout bounds the wait should neither side say more.
  use("https://127.0.0.1:" + std::to_string(server->port()), milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  try {
    (void)oru::load_dataset("demo");
    ADD_FAILURE() << "no error";
  } catch (const oru::RuntimeError& e) {
    EXPECT_TRUE(std::string(e.what()).rfind("Failed to download dataset: The TLS handshake with 127.0.0.1:", 0) == 0)
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const auto log = messages();
  ASSERT_FALSE(log.empty());
  // The preview fails for the same reason and is logged as a warning before the download raises
  // the error.
  EXPECT_TRUE(log[0].rfind("Preview failed (The TLS handshake with 127.0.0.1:", 0) == 0) << log[0];
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(LoadDataset, RedirectsAreNotFollowed) {
  // Both answers point at the dataset's own file on the same server; neither
  // is followed, so the file is never requested and nothing is cached.
  const std::string file_url = std::string(kDownloadPath) + "?real=1";
  // Two different codes tell the requests apart: 302 must appear in the preview's warning and 301
  // in the download's error.
  auto server = serve(Reply{.status = 302, .location = file_url}, Reply{.status = 301, .location = file_url});
  try {
    (void)oru::load_dataset("demo");
    ADD_FAILURE() << "no error";
  } catch (const oru::RuntimeError& e) {
    EXPECT_TRUE(contains(e.what(), "Failed to download dataset: HTTP status 301 (Moved Permanently)")) << e.what();
    EXPECT_TRUE(contains(e.what(), "redirects are not followed")) << e.what();
  }
  const auto log = messages();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(contains(log[0], "HTTP status 302 (Found)")) << log[0];
  EXPECT_EQ(server->requests().size(), 2U);  // the preview and the download, nothing more
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(LoadDataset, LocalFilterErrorsComeFromTheTranslation) {
  auto server = serve(kPreviewRows);
  try {
    (void)oru::load_dataset("demo", {.limit = std::nullopt, .where = ValueDict{{"age", Value::list({"LIKE", "x"})}}});
    ADD_FAILURE() << "no error";
  } catch (const oru::ValueError& e) {
    // The operator is rejected while the filter is translated, and the error reaches the caller
    // without the download prefix.
    EXPECT_STREQ(e.what(), "Unsupported operator: 'LIKE'");
  }
  // An empty mapping filters nothing on the local road.
  EXPECT_EQ(oru::load_dataset("demo", {.limit = std::nullopt, .where = ValueDict{}}).height(), 5U);
}

// The download hands the file over in pieces of the requested size, whatever
// the answer's framing, so the file is written in few large writes and never
// held whole; a failing sink ends the request with its own error.
TEST(HttpGetStreamed, PiecesOfTheRequestedSizeInEveryFraming) {
  namespace d = oru::datasets::detail;
  std::string body;
  // 10,000 letters in a repeating alphabet, so lost, repeated or swapped pieces would change the
  // text.
  for (int i = 0; i < 10'000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  using F = Reply::Framing;
  for (const F framing : {F::Length, F::Chunked, F::Close}) {
    SCOPED_TRACE(static_cast<int>(framing));
    // The body is captured by reference, which holds because it is declared outside the loop and
    // outlives each server.
    LoopbackServer server([&body, framing](const Request&) { return Reply{.body = body, .framing = framing}; });
    std::vector<std::size_t> sizes;
    std::string got;
    d::http_get_streamed(server.base_url() + "/file", d::HttpTimeouts{}, 4096, [&](const char* data, std::size_t n) {
      sizes.push_back(n);
      got.append(data, n);
    });
    EXPECT_EQ(got, body);
    // Two full pieces and the rest: 4096 + 4096 + 1808 = 10,000. The sizes are the same for every
    // framing, so they do not depend on how the data arrived.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));

    // A type known only to this test, so catching it shows that the sink's own exception came
    // through unchanged.
    struct SinkFull : std::runtime_error {
      using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(d::http_get_streamed(server.base_url() + "/file", d::HttpTimeouts{}, 100,
                                      [](const char*, std::size_t) { throw SinkFull("disk full"); }),
                 SinkFull);
    // One request for each call: the failing sink did not cause a retry.
    EXPECT_EQ(server.requests().size(), 2U);
  }
}

// The process-wide settings come from the environment at the first use and
// stay. No request is made here.
TEST(DatasetServerSettings, ReadOnceFromTheEnvironment) {
  const char* old_home = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_home = old_home != nullptr ? old_home : "";
  ::setenv("ORUHUB_BASE_URL", "http://127.0.0.1:9", 1);
  ::setenv("HOME", "/nonexistent-home-for-test", 1);
  // Removes any override, so the settings below come from the environment. Nothing in the process
  // may have read them earlier, or the first result would hold other values.
  oru::datasets::detail::set_dataset_server_for_testing(std::nullopt);
  const auto first = oru::datasets::detail::dataset_server();
  ::setenv("ORUHUB_BASE_URL", "http://127.0.0.1:10", 1);
  ::setenv("HOME", "/elsewhere", 1);
  // Both variables have changed since the first call, so equal results below show that the first
  // reading was kept.
  const auto second = oru::datasets::detail::dataset_server();
  ::unsetenv("ORUHUB_BASE_URL");
  // HOME is put back only if it was set before, since there is no earlier value to restore
  // otherwise.
  if (old_home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(first.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(first.cache_dir, fs::path("/nonexistent-home-for-test/.oru/datasets"));
  EXPECT_EQ(second.base_url, first.base_url);
  EXPECT_EQ(second.cache_dir, first.cache_dir);
  // The preview timeout is one minute when no override is in place.
  EXPECT_EQ(first.preview_timeout, milliseconds(60'000));
}

}  // namespace
