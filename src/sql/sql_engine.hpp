#pragma once
// The SQL facility's engine: SQLite databases in the program's data folder,
// each behind one connection that runs its statements strictly in arrival
// order on a worker thread of its own. The console streams a chat answer as
// appends it does not await, then replaces the text; any reordering between
// them would corrupt the answer, and no statement may block the event loop.
//
// Parameters are bound by name: `$N` takes `values[N-1]`, however often and
// in whatever order the query names it. A parameter of any other form, a `$N`
// without a value and an array or object value are refused before the
// statement runs, so nothing ever runs with a silent NULL. JSON to SQLite: a
// number with no fraction that fits in 64 bits becomes INTEGER, any other
// number REAL, booleans 1 and 0, null NULL, text TEXT.
//
// A database is named "sqlite:" followed by a plain file name in the data
// folder; its connection is opened in WAL mode with synchronous=NORMAL, with
// ATTACH (SQLITE_LIMIT_ATTACHED 0) and extension loading off, so no statement
// reaches another file.
//
// No toolkit types: the facility commands and the tests drive it alike.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace velmora::sql {

/// What an execute answers: the rows its statements changed, and the rowid
/// of the connection's latest insert.
struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

/// Receives one outcome; an error is SQLite's message or one of the engine's refusals.
template <class T>
using Done = std::move_only_function<void(std::expected<T, std::string>)>;

/// The file name a database name stands for: "sqlite:" followed by a plain
/// file name (not empty, no "/" or "\", no "..", no NUL). Anything else could
/// name a file outside the data folder.
std::expected<std::string, std::string> database_file_name(std::string_view db);

/// The databases of one data folder. Every call may come from any thread;
/// each queues one job on its database's connection and returns at once.
/// `done` runs on that connection's worker thread, or at once on the calling
/// thread when the call is refused before it is queued (a name `load` never
/// accepted).
class Databases {
 public:
  explicit Databases(std::filesystem::path folder);
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;
  /// Runs every job already queued, then closes the connections.
  ~Databases();

  /// Opens the database (once: a later load of an open database only answers)
  /// and answers with its name, which the other calls take as `db`. A failed
  /// open is tried again by the next load.
  void load(std::string_view db, Done<std::string> done);
  /// Runs every statement of `query` with `values` (a JSON array).
  void execute(std::string_view db, std::string query, util::Json values, Done<ExecuteResult> done);
  /// Runs every statement of `query` and answers the rows they return, as
  /// objects keyed by column name in column order.
  void select(std::string_view db, std::string query, util::Json values, Done<util::Json> done);

  /// Waits until the jobs queued before the call have run, at most `limit`;
  /// false when time ran out first.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::sql
