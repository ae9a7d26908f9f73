#include "sql/sql_engine.hpp"

#include <sqlite3.h>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "util/private_files.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace velmora::sql {
namespace {

using util::Json;

constexpr std::string_view kScheme = "sqlite:";

std::string not_loaded_text(std::string_view db) { return "database " + std::string(db) + " is not loaded"; }

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

struct HandleCloser {
  void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
};
using Handle = std::unique_ptr<sqlite3, HandleCloser>;

std::string message_of(sqlite3* handle) { return sqlite3_errmsg(handle); }

/// N of a parameter named "$N" (N ≥ 1, decimal digits only); nullopt for any other name.
std::optional<std::size_t> parameter_number(std::string_view name) {
  if (name.size() < 2 || name.size() > 10 || name[0] != '$') return std::nullopt;
  std::size_t number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  if (number == 0) return std::nullopt;
  return number;
}

/// The 64-bit integer a JSON number stands for exactly, if it has no fraction and fits.
std::optional<std::int64_t> integral_value(const Json& value) {
  // Unsigned first: nlohmann counts an unsigned number as an integer too.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  double number = value.get<double>();
  // 2^63 is exactly representable as a double; everything below it that has
  // no fraction converts without loss.
  if (!std::isfinite(number) || number != std::trunc(number) || number < -0x1p63 || number >= 0x1p63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

std::expected<void, std::string> bind_value(sqlite3_stmt* statement, int index, std::string_view name,
                                            const Json& value) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(statement, index);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      if (auto integral = integral_value(value)) {
        rc = sqlite3_bind_int64(statement, index, *integral);
      } else {
        rc = sqlite3_bind_double(statement, index, value.get<double>());
      }
      break;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      return std::unexpected("the value for " + std::string(name) + " is " +
                             (value.is_array() ? "an array" : "an object") +
                             ": only text, numbers, booleans and null can be bound");
  }
  if (rc != SQLITE_OK) return std::unexpected(message_of(sqlite3_db_handle(statement)));
  return {};
}

/// Binds each parameter of the statement by its name.
std::expected<void, std::string> bind_values(sqlite3_stmt* statement, const Json& values) {
  int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    const char* raw = sqlite3_bind_parameter_name(statement, index);
    std::string_view name = raw != nullptr ? raw : "?";
    auto number = parameter_number(name);
    if (!number) return std::unexpected("query parameter " + std::string(name) + " is not of the form $N");
    if (*number > values.size()) {
      return std::unexpected("no value for " + std::string(name) + ": " + std::to_string(values.size()) +
                             (values.size() == 1 ? " value was" : " values were") + " given");
    }
    if (auto bound = bind_value(statement, index, name, values[*number - 1]); !bound) return bound;
  }
  return {};
}

Json column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      std::string_view text(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      // A TEXT value can hold any bytes (a cast from a blob); JSON cannot.
      return util::is_valid_utf8(text) ? std::string(text) : util::decode_utf8_lossy(text);
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      Json array = Json::array();
      for (int i = 0, n = sqlite3_column_bytes(statement, column); i < n; ++i) array.push_back(bytes[i]);
      return array;
    }
    default:
      return nullptr;
  }
}

Json read_row(sqlite3_stmt* statement) {
  Json row = Json::object();
  for (int column = 0, n = sqlite3_column_count(statement); column < n; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    row[name != nullptr ? name : ""] = column_value(statement, column);
  }
  return row;
}

/// Runs each statement of `query` in turn; rows go to `rows` when it is given.
std::expected<ExecuteResult, std::string> run_query(sqlite3* handle, std::string_view query, const Json& values,
                                                    Json* rows) {
  if (!values.is_array()) return std::unexpected(std::string("values must be an array"));
  // SQLite reads a query only up to a NUL: the rest would be dropped unseen.
  if (query.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the query holds a NUL character"));
  }
  if (query.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("the query is too long"));
  ExecuteResult result;
  const char* rest = query.data();
  const char* end = query.data() + query.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(handle, rest, static_cast<int>(end - rest), &raw, &next);
    Statement statement(raw);
    if (rc != SQLITE_OK) return std::unexpected(message_of(handle));
    rest = next;
    if (!statement) continue;  // only blanks or a comment
    if (auto bound = bind_values(statement.get(), values); !bound) return std::unexpected(std::move(bound.error()));
    sqlite3_int64 before = sqlite3_total_changes64(handle);
    for (;;) {
      rc = sqlite3_step(statement.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(message_of(handle));
      if (rows != nullptr) rows->push_back(read_row(statement.get()));
    }
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE:
    // a statement that changed nothing must not count it again.
    if (sqlite3_total_changes64(handle) != before) result.rows_affected += sqlite3_changes64(handle);
  }
  result.last_insert_id = sqlite3_last_insert_rowid(handle);
  return result;
}

std::expected<Handle, std::string> open_database(const std::filesystem::path& folder, const std::string& file_name) {
  if (auto error = util::make_private_folder(folder)) {
    return std::unexpected("cannot create the data folder: " + error.message());
  }
  sqlite3* raw = nullptr;
  std::string path = (folder / file_name).string();
  // The file is made 0600 before SQLite opens it, and its -wal and -shm take
  // the database file's mode when SQLite makes them; copies from before are
  // narrowed. A file that cannot be made here is left to SQLite to report.
  (void)util::make_private_file(path);
  for (const char* companion : {"-wal", "-shm", "-journal"}) (void)util::narrow_to_owner(path + companion);
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Handle handle(raw);
  if (rc != SQLITE_OK) {
    if (!handle) return std::unexpected(std::string(sqlite3_errstr(rc)));
    return std::unexpected(message_of(handle.get()));
  }
  // No statement may reach another file: ATTACH (and VACUUM INTO, which
  // attaches its target) fails on the limit; load_extension stays refused.
  sqlite3_limit(handle.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(handle.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // The first statements read the file: a file that is no database fails here.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    if (sqlite3_exec(handle.get(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(message_of(handle.get()));
    }
  }
  return handle;
}

/// One database: its connection, owned by its worker thread, and the queue
/// of jobs that the worker runs in arrival order.
class Connection {
 public:
  using Job = std::move_only_function<void(Connection&)>;

  Connection(std::filesystem::path folder, std::string name, std::string file_name)
      : folder_(std::move(folder)), name_(std::move(name)), file_name_(std::move(file_name)) {
    worker_ = std::thread([this] { serve(); });
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Worker thread only.
  std::expected<std::string, std::string> open() {
    if (!handle_) {
      auto opened = open_database(folder_, file_name_);
      if (!opened) return std::unexpected(std::move(opened.error()));
      handle_ = std::move(*opened);
    }
    return name_;
  }
  template <class Run>
  auto with_handle(Run&& run) -> decltype(run(static_cast<sqlite3*>(nullptr))) {
    if (!handle_) return std::unexpected(not_loaded_text(name_));
    return run(handle_.get());
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;  // stopping, and every job has run
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // A job that throws drops its callback, whose owner then answers for it.
      runtime::guarded("sql statement", [&] { job(*this); });
      job = nullptr;
      lock.lock();
    }
    lock.unlock();
    handle_.reset();
  }

  const std::filesystem::path folder_;
  const std::string name_;
  const std::string file_name_;
  Handle handle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::expected<std::string, std::string> database_file_name(std::string_view db) {
  auto refuse = [&] {
    return std::unexpected("cannot load database " + std::string(db) +
                           ": the name must be sqlite: followed by a plain file name");
  };
  if (!db.starts_with(kScheme)) return refuse();
  std::string_view name = db.substr(kScheme.size());
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return refuse();
  }
  return std::string(name);
}

struct Databases::Impl {
  std::filesystem::path folder;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Connection>, std::less<>> connections;

  /// The connection of a database that `load` accepted, or null.
  Connection* find(std::string_view db) {
    std::lock_guard lock(mutex);
    auto it = connections.find(db);
    return it == connections.end() ? nullptr : it->second.get();
  }
};

Databases::Databases(std::filesystem::path folder) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
}

Databases::~Databases() = default;

void Databases::load(std::string_view db, Done<std::string> done) {
  auto file_name = database_file_name(db);
  if (!file_name) return done(std::unexpected(std::move(file_name.error())));
  Connection* connection = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    auto& slot = impl_->connections[std::string(db)];
    if (!slot) slot = std::make_unique<Connection>(impl_->folder, std::string(db), std::move(*file_name));
    connection = slot.get();
  }
  connection->post([done = std::move(done)](Connection& c) mutable { done(c.open()); });
}

void Databases::execute(std::string_view db, std::string query, util::Json values, Done<ExecuteResult> done) {
  Connection* connection = impl_->find(db);
  if (connection == nullptr) return done(std::unexpected(not_loaded_text(db)));
  connection->post([query = std::move(query), values = std::move(values), done = std::move(done)](Connection& c) mutable {
    done(c.with_handle([&](sqlite3* handle) { return run_query(handle, query, values, nullptr); }));
  });
}

void Databases::select(std::string_view db, std::string query, util::Json values, Done<util::Json> done) {
  Connection* connection = impl_->find(db);
  if (connection == nullptr) return done(std::unexpected(not_loaded_text(db)));
  connection->post([query = std::move(query), values = std::move(values), done = std::move(done)](Connection& c) mutable {
    done(c.with_handle([&](sqlite3* handle) -> std::expected<Json, std::string> {
      Json rows = Json::array();
      auto ran = run_query(handle, query, values, &rows);
      if (!ran) return std::unexpected(std::move(ran.error()));
      return rows;
    }));
  });
}

bool Databases::drain(std::chrono::milliseconds limit) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t waiting = 0;
  };
  auto latch = std::make_shared<Latch>();
  {
    // One more job behind each queue; a load meanwhile need not wait for the drain.
    std::lock_guard registry(impl_->mutex);
    std::lock_guard lock(latch->mutex);
    latch->waiting = impl_->connections.size();
    for (auto& [name, connection] : impl_->connections) {
      connection->post([latch](Connection&) {
        std::lock_guard lock(latch->mutex);
        if (--latch->waiting == 0) latch->done.notify_all();
      });
    }
  }
  std::unique_lock lock(latch->mutex);
  return latch->done.wait_for(lock, limit, [&] { return latch->waiting == 0; });
}

}  // namespace velmora::sql
