/*
 * Exercises the SQL engine's Databases facility against real SQLite files in a fresh temporary
 * folder. For each test, the fixture makes the folder, builds a Databases over its data subfolder
 * and loads the default database before any statement runs. Every engine call answers through a
 * callback, so the helpers wrap load, execute and select in outcome_of, which blocks the test
 * thread until the answer arrives. The tests cover binding by parameter number, JSON type round
 * trips, ordering on the connection's thread, refusals read from a shared cases file, SQLite's
 * error texts, where files may be made, file modes, and queued work that outlives the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sql/sql_engine.hpp"

namespace velmora::sql {
namespace {

using util::Json;
namespace fs = std::filesystem;

// The handle the tests pass for the default database: a "sqlite:" prefix before a plain file name,
// which the engine opens inside the data folder.
constexpr std::string_view kDb = "sqlite:velmora-desktop.db";

/// The binding and naming rules that the console's fake of the facility keeps too.
Json shared_cases() {
  // VELMORA_SQL_CASES is a macro that must expand to the path of the shared cases file; every test
  // that calls this reads the file anew.
  std::ifstream in(VELMORA_SQL_CASES);
  return Json::parse(in);
}

/// Calls `call` with a callback and waits for the outcome it receives.
template <class T, class Call>
std::expected<T, std::string> outcome_of(Call call) {
  std::promise<std::expected<T, std::string>> promise;
  auto future = promise.get_future();
  // The reference capture relies on future.get below blocking until the callback has set the
  // value, so the promise outlives every use of it.
  call([&promise](std::expected<T, std::string> outcome) { promise.set_value(std::move(outcome)); });
  // Waits until the engine answers; a callback that is never called leaves the test waiting here.
  return future.get();
}

class SqlEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-sql-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so on success pattern holds the created
    // folder's path; a null result stops the test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The data folder is not made here: Databases has to make it, and
    // LoadTakesOnlyAPlainFileNameInTheDataFolder checks that nothing else appears under root.
    folder = root / "data";
    databases = std::make_unique<Databases>(folder);
    // A successful load answers the handle it loaded, so this one comparison checks both success
    // and the echoed name.
    ASSERT_EQ(load(kDb), std::string(kDb));
  }
  void TearDown() override {
    // The engine is destroyed before the files are removed, so its connections are closed by then.
    databases.reset();
    fs::remove_all(root);
  }

  std::expected<std::string, std::string> load(std::string_view db) {
    return outcome_of<std::string>([&](auto done) { databases->load(db, std::move(done)); });
  }
  std::expected<ExecuteResult, std::string> execute(std::string query, Json values = Json::array(),
                                                    std::string_view db = kDb) {
    return outcome_of<ExecuteResult>(
        [&](auto done) { databases->execute(db, std::move(query), std::move(values), std::move(done)); });
  }
  std::expected<Json, std::string> select(std::string query, Json values = Json::array(), std::string_view db = kDb) {
    return outcome_of<Json>(
        [&](auto done) { databases->select(db, std::move(query), std::move(values), std::move(done)); });
  }
  /// The single value of a one-row, one-column select.
  Json scalar(std::string query, Json values = Json::array()) {
    auto rows = select(std::move(query), std::move(values));
    // Any error, a row count other than one or a column count other than one records a non-fatal
    // failure with the rows or the error text, then returns null so the caller's comparison fails
    // too.
    if (!rows || rows->size() != 1 || rows->at(0).size() != 1) {
      ADD_FAILURE() << (rows ? rows->dump() : rows.error());
      return nullptr;
    }
    // Each row is a JSON object keyed by column, so front() takes the one value whatever the
    // column is called.
    return rows->at(0).front();
  }

  fs::path root, folder;
  std::unique_ptr<Databases> databases;
};

// Parameters are matched by their number, not their position: $2 may come before $1, a number may
// appear several times, and values that no $n names are accepted.
TEST_F(SqlEngine, BindsEachNumberedParameterByNameInAnyOrderAndAsOftenAsNamed) {
  ASSERT_TRUE(execute("CREATE TABLE m (id TEXT PRIMARY KEY, content TEXT NOT NULL)"));
  ASSERT_TRUE(execute("INSERT INTO m (id, content) VALUES ($1, $2)", {"a", "x"}));
  ASSERT_TRUE(execute("INSERT INTO m (id, content) VALUES ($1, $2)", {"b", "y"}));

  // The append names its numbers the other way round.
  auto appended = execute("UPDATE m SET content = content || $2 WHERE id = $1", {"a", "yz"});
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(appended->rows_affected, 1);
  // Row a held "x" and the first value was "a", so "xyz" shows that $2 took the second value even
  // though it is named first.
  EXPECT_EQ(scalar("SELECT content FROM m WHERE id = 'a'"), "xyz");

  // The search names $1 twice, and may give values that no statement uses.
  auto found = select("SELECT id FROM m WHERE id = $1 OR content LIKE $1 ESCAPE '\\' ORDER BY id LIMIT $2",
                      {"%y%", 5, "unused"});
  // $1 is "%y%": no id equals it, but LIKE matches a's "xyz" and b's "y", and $2 binds the limit
  // 5; "unused" is bound by nothing.
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, Json::parse(R"([{"id":"a"},{"id":"b"}])"));

  auto picked = select("SELECT $3 AS c, $1 AS a, $3 AS again", {"one", "two", "three"});
  ASSERT_TRUE(picked) << picked.error();
  // Comparing the dump checks that the keys come in the query's column order, with $3 read for two
  // columns.
  EXPECT_EQ(picked->dump(), R"([{"c":"three","a":"one","again":"three"}])");
}

TEST_F(SqlEngine, JsonValuesKeepTheirTypeThroughATableAndBack) {
  ASSERT_TRUE(execute("CREATE TABLE v (x)"));  // no affinity: the bound type is what is stored
  struct Case {
    const char* value;  // as JSON text, so that 2^53 + 1 arrives exactly
    const char* type;
    const char* read;
  };
  // Each case gives the bound JSON value, SQLite's typeof of what was stored and the JSON text
  // read back: booleans store as 1 and 0, 5.0 stores as the integer 5, and the int64 limits come
  // back exactly.
  const Case cases[] = {
      {"9007199254740993", "integer", "9007199254740993"},
      {"-1", "integer", "-1"},
      {"0.5", "real", "0.5"},
      {"true", "integer", "1"},
      {"false", "integer", "0"},
      {"null", "null", "null"},
      {R"("é\u0000b")", "text", R"("é\u0000b")"},
      {"5.0", "integer", "5"},
      {"9223372036854775807", "integer", "9223372036854775807"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      // Beyond 64 bits an integral number is a REAL, never a wrapped integer.
      {"9223372036854775808", "real", "9.223372036854776e+18"},
      {"1e300", "real", "1e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto inserted = execute("INSERT INTO v (x) VALUES ($1)", Json::array({Json::parse(c.value)}));
    ASSERT_TRUE(inserted) << inserted.error();
    // last_insert_id is the rowid of the row just inserted, so each case reads back only its own
    // value.
    auto rows = select("SELECT x, typeof(x) AS t FROM v WHERE rowid = $1", {inserted->last_insert_id});
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->at(0)["t"], std::string(c.type));
    // Comparing dumped text rather than Json values tells 5 from 5.0 and an exact integer from a
    // rounded one.
    EXPECT_EQ(rows->at(0)["x"].dump(), c.read);
  }

  // What JSON has no form for: bytes as an array of numbers, text that is no
  // UTF-8 with U+FFFD in place of the bad bytes.
  EXPECT_EQ(select("SELECT x'00ff' AS b, CAST(x'ff41' AS TEXT) AS t")->dump(), R"([{"b":[0,255],"t":"�A"}])");
}

// All statements on one connection are queued and run by that connection's own thread, so
// callbacks must arrive in queue order and never on the test thread.
TEST_F(SqlEngine, StatementsRunInArrivalOrderOnTheConnectionsOwnThread) {
  ASSERT_TRUE(execute("CREATE TABLE m (id TEXT PRIMARY KEY, content TEXT NOT NULL)"));
  ASSERT_TRUE(execute("INSERT INTO m (id, content) VALUES ('a', '')"));

  std::mutex mutex;
  std::vector<int> answered;
  std::vector<std::thread::id> threads;
  // Queues an append of "i," without waiting; the callback runs on the engine's thread, hence the
  // mutex around the shared vectors.
  auto append = [&](int i) {
    databases->execute(kDb, "UPDATE m SET content = content || $2 WHERE id = $1", {"a", std::to_string(i) + ","},
                       [&, i](std::expected<ExecuteResult, std::string> outcome) {
                         std::lock_guard lock(mutex);
                         EXPECT_TRUE(outcome && outcome->rows_affected == 1);
                         answered.push_back(i);
                         threads.push_back(std::this_thread::get_id());
                       });
  };
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    append(i);
    expected += std::to_string(i) + ",";
  }
  // The blocking select is queued behind all 1,000 appends, so it sees "0,1,...,999," in full and
  // in order.
  EXPECT_EQ(scalar("SELECT content FROM m WHERE id = 'a'"), expected);

  // 1,000 appends nobody waits for, then the replace: the replace wins.
  for (int i = 1000; i < 2000; ++i) append(i);
  // Queued after the second batch of 1,000 appends, so it runs last of them all and its text
  // overwrites their work.
  databases->execute(kDb, "UPDATE m SET content = $1 WHERE id = $2", {"the final answer", "a"}, [](auto outcome) {
    EXPECT_TRUE(outcome);
  });
  EXPECT_EQ(scalar("SELECT content FROM m WHERE id = 'a'"), "the final answer");

  // Every callback has run by now: scalar waited for a statement queued after all 2,001 others.
  std::lock_guard lock(mutex);
  ASSERT_EQ(answered.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(answered[i], i);
  // The first callback ran off the test thread, and the count shows all 2,000 ran on that same
  // thread.
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 2000);
}

TEST_F(SqlEngine, BindsAndRefusesAsTheSharedCasesSay) {
  const Json cases = shared_cases();
  // The schema creates table t, which the count check below expects to find empty.
  ASSERT_TRUE(execute(cases["schema"].get<std::string>()));
  for (const Json& c : cases["selects"]) {
    SCOPED_TRACE(c["query"].get<std::string>());
    auto rows = select(c["query"].get<std::string>(), c["values"]);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, c["rows"]);
  }
  // A refused statement runs under neither command, and changes nothing.
  for (const Json& c : cases["refusals"]) {
    SCOPED_TRACE(c["query"].get<std::string>() + " with " + c["values"].dump());
    auto ran = execute(c["query"].get<std::string>(), c["values"]);
    ASSERT_FALSE(ran);
    // The error text must equal the file's word for word, the same words the console's fake
    // answers with.
    EXPECT_EQ(ran.error(), c["error"]);
    auto selected = select(c["query"].get<std::string>(), c["values"]);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error(), c["error"]);
  }
  // Zero rows in t shows that none of the refused statements inserted anything.
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 0);

  // SQLite would read the query only up to the NUL and drop the rest unseen.
  auto cut = execute(std::string("INSERT INTO t (a) VALUES (1)\0; DROP TABLE t", 43));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the query holds a NUL character");
}

TEST_F(SqlEngine, FailuresRejectWithSqlitesMessage) {
  ASSERT_TRUE(execute("CREATE TABLE m (id TEXT PRIMARY KEY, role TEXT NOT NULL CHECK(role IN ('user','assistant')))"));
  ASSERT_TRUE(execute("INSERT INTO m VALUES ('a', 'user')"));
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"SELEC 1", R"(near "SELEC": syntax error)"},
      {"SELECT * FROM nope", "no such table: nope"},
      {"INSERT INTO m VALUES ('a', 'user')", "UNIQUE constraint failed: m.id"},
      {"INSERT INTO m VALUES ('b', 'robot')", "CHECK constraint failed: role IN ('user','assistant')"},
      {"INSERT INTO m VALUES ('c', NULL)", "NOT NULL constraint failed: m.role"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto ran = execute(c.query);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
  // A handle must match a loaded one exactly: another file is not loaded, and the same file name
  // without the prefix is a different handle that was never loaded.
  EXPECT_EQ(execute("SELECT 1", Json::array(), "sqlite:other.db").error(), "database sqlite:other.db is not loaded");
  EXPECT_EQ(select("SELECT 1", Json::array(), "velmora-desktop.db").error(),
            "database velmora-desktop.db is not loaded");
}

// rows_affected counts the rows the whole query changed; last_insert_id is the latest rowid
// inserted on the connection, so it stays 3 through updates that insert nothing.
TEST_F(SqlEngine, ExecuteAnswersRowsChangedAndTheLatestRowidAndSelectKeysRowsByColumn) {
  struct Case {
    const char* query;
    std::int64_t rows_affected, last_insert_id;
  };
  const Case cases[] = {
      {"CREATE TABLE t (a INTEGER, b TEXT)", 0, 0},
      {"INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')", 3, 3},
      {"UPDATE t SET b = 'w' WHERE a > 1", 2, 3},
      {"UPDATE t SET b = 'v' WHERE a > 9", 0, 3},
      // A query of several statements runs them all, in order.
      {"INSERT INTO t VALUES (4, 'q'); CREATE TABLE u (c); DELETE FROM t WHERE a = 1; -- done", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto ran = execute(c.query);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->rows_affected, c.rows_affected);
    EXPECT_EQ(ran->last_insert_id, c.last_insert_id);
  }
  auto rows = select("SELECT b, a, NULL AS none FROM t ORDER BY a");
  ASSERT_TRUE(rows) << rows.error();
  // Row a = 1 was deleted above; the keys follow the select's column order and NULL reads as JSON
  // null.
  EXPECT_EQ(rows->dump(), R"([{"b":"w","a":2,"none":null},{"b":"w","a":3,"none":null},{"b":"q","a":4,"none":null}])");
  // A select that matches nothing answers an empty array, not an error.
  EXPECT_EQ(*select("SELECT * FROM t WHERE a = 99"), Json::array());
}

TEST_F(SqlEngine, LoadTakesOnlyAPlainFileNameInTheDataFolder) {
  const Json loads = shared_cases()["loads"];
  std::vector<std::string> refused = loads["refused"];
  // An absolute path under root but outside the data folder must be refused too.
  refused.push_back("sqlite:" + (root / "absolute.db").string());
  for (const std::string& db : refused) {
    SCOPED_TRACE(db);
    auto loaded = load(db);
    ASSERT_FALSE(loaded);
    std::string text = loads["refusal"];
    // The shared refusal text holds a "{db}" placeholder, replaced here by the refused handle.
    EXPECT_EQ(loaded.error(), text.replace(text.find("{db}"), 4, db));
    // A refused load leaves no connection behind under that handle.
    EXPECT_EQ(execute("SELECT 1", Json::array(), db).error(), "database " + db + " is not loaded");
  }
  for (const std::string db : loads["accepted"]) {
    SCOPED_TRACE(db);
    EXPECT_EQ(load(db), db);
    ASSERT_TRUE(execute("CREATE TABLE IF NOT EXISTS t (a)", Json::array(), db));
    // substr(7) drops the seven characters of "sqlite:", leaving the file name that must now exist
    // in the data folder.
    EXPECT_TRUE(fs::exists(folder / db.substr(7)));
  }
  // Nothing was made beside the data folder.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(root)) beside.push_back(entry.path().filename());
  // Only "data" is under root, so no accepted or refused name made a file beside it.
  EXPECT_EQ(beside, std::vector<fs::path>{"data"});
}

TEST_F(SqlEngine, NoStatementReachesAnotherFile) {
  std::string other = (root / "other.db").string();
  struct Case {
    std::string query;
    const char* error;
  };
  const Case cases[] = {
      {"ATTACH DATABASE '" + other + "' AS other", "too many attached databases - max 0"},
      {"VACUUM INTO '" + other + "'", "too many attached databases - max 0"},
      {"SELECT load_extension('" + other + "')", "not authorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto ran = execute(c.query);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), c.error);
  }
  // None of the three statements created the other file.
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(SqlEngine, OpensInWalModeWithNormalSync) {
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA synchronous"), 1);  // NORMAL
  ASSERT_TRUE(execute("CREATE TABLE t (a)"));
  // The -wal file appears in the data folder once a write has gone through in WAL mode.
  EXPECT_TRUE(fs::exists(folder / "velmora-desktop.db-wal"));
}

/// The permission bits of a file or folder.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST_F(SqlEngine, OnlyTheOwnerMayOpenTheFolderAndTheDatabaseAndEarlierCopiesAreNarrowed) {
  const fs::perms owner_folder = fs::perms::owner_all;
  const fs::perms owner_file = fs::perms::owner_read | fs::perms::owner_write;
  const fs::path file = folder / "velmora-desktop.db";
  ASSERT_TRUE(execute("CREATE TABLE t (a)"));
  ASSERT_TRUE(execute("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(mode_of(folder), owner_folder);
  // All three files exist here because the connection is still open after writes in WAL mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(fs::path(file.string() + suffix)));
    EXPECT_EQ(mode_of(file.string() + suffix), owner_file) << "SQLite gives -wal and -shm the database's mode";
  }

  // As a version that made them under the usual umask left them.
  databases.reset();
  fs::permissions(folder, fs::perms(0755));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path path = file.string() + suffix;
    if (!fs::exists(path)) std::ofstream{path};  // an empty -wal or -shm is one SQLite takes up as it is
    fs::permissions(path, fs::perms(0644));
  }
  // A new engine on the same folder must narrow the folder back to 0700 and each file to 0600 when
  // it loads, and keep the existing row.
  databases = std::make_unique<Databases>(folder);
  ASSERT_EQ(load(kDb), std::string(kDb));
  EXPECT_EQ(mode_of(folder), owner_folder);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode_of(file.string() + suffix), owner_file);
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 1);
}

TEST_F(SqlEngine, WorkQueuedBeforeTheEngineEndsIsWrittenAndReadAfterAReopen) {
  ASSERT_TRUE(execute("CREATE TABLE t (a)"));
  for (int i = 0; i < 500; ++i) databases->execute(kDb, "INSERT INTO t VALUES ($1)", {i}, [](auto) {});
  // drain waits up to 30 seconds for the queued inserts and answers true when they all finished in
  // time.
  EXPECT_TRUE(databases->drain(std::chrono::seconds(30)));
  for (int i = 500; i < 1000; ++i) databases->execute(kDb, "INSERT INTO t VALUES ($1)", {i}, [](auto) {});
  // The new engine is built before the old one is destroyed, and the old one finishes its 500
  // queued inserts while it is destroyed.
  databases = std::make_unique<Databases>(folder);  // the old engine finishes its queue first
  ASSERT_EQ(load(kDb), std::string(kDb));
  // 0 through 999 sum to 999 × 1000 / 2 = 499500, so every insert from both batches landed exactly
  // once.
  EXPECT_EQ(select("SELECT count(*) AS n, sum(a) AS s FROM t")->dump(), R"([{"n":1000,"s":499500}])");
}

TEST_F(SqlEngine, AFileThatIsNoDatabaseFailsToLoadUntilALaterLoadSucceeds) {
  { std::ofstream(folder / "broken.db") << std::string(4096, 'x'); }
  auto loaded = load("sqlite:broken.db");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "file is not a database");
  // A failed load registers nothing, so the handle answers "not loaded".
  EXPECT_EQ(execute("SELECT 1", Json::array(), "sqlite:broken.db").error(), "database sqlite:broken.db is not loaded");
  fs::remove(folder / "broken.db");
  // With the file gone, loading the same handle makes a new, empty database and succeeds.
  EXPECT_EQ(load("sqlite:broken.db"), std::string("sqlite:broken.db"));
  EXPECT_TRUE(execute("SELECT 1", Json::array(), "sqlite:broken.db"));
}

}  // namespace
}  // namespace velmora::sql
