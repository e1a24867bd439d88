// The prebuilt DuckDB library links and answers a query through our own
// declarations of its C API, with extension loading switched off.
#include <gtest/gtest.h>

#include <string>

#include "platform/duckdb/capi.hpp"

TEST(DuckDbLink, AnswersOneQueryWithExtensionsOff) {
  EXPECT_EQ(std::string(duckdb_library_version()).rfind("v1.4.4", 0), 0u);

  duckdb_config config = nullptr;
  ASSERT_EQ(duckdb_create_config(&config), DuckDBSuccess);
  ASSERT_EQ(duckdb_set_config(config, "autoinstall_known_extensions", "false"), DuckDBSuccess);
  ASSERT_EQ(duckdb_set_config(config, "autoload_known_extensions", "false"), DuckDBSuccess);
  duckdb_database db = nullptr;
  char* err = nullptr;
  ASSERT_EQ(duckdb_open_ext(nullptr, &db, config, &err), DuckDBSuccess) << (err ? err : "");
  duckdb_destroy_config(&config);
  duckdb_connection con = nullptr;
  ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);

  duckdb_result res;
  ASSERT_EQ(duckdb_query(con, "SELECT sum(i) FROM range(1, 101) t(i)", &res), DuckDBSuccess);
  EXPECT_EQ(duckdb_row_count(&res), 1u);
  EXPECT_EQ(duckdb_value_int64(&res, 0, 0), 5050);
  duckdb_destroy_result(&res);

  // A remote path must be refused, not fetched.
  duckdb_result remote;
  EXPECT_EQ(duckdb_query(con, "SELECT * FROM read_csv('https://127.0.0.1:9/x.csv')", &remote), DuckDBError);
  duckdb_destroy_result(&remote);

  duckdb_disconnect(&con);
  duckdb_close(&db);
}
