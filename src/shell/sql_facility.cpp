/*
 * Turns page invocations into calls on the shared SQL databases service. Each command reads its
 * arguments and rejects at once when one is missing or of the wrong type. Otherwise it hands the
 * engine a callback built by `answer`, which takes the invocation into itself and later resolves
 * or rejects it with the engine's outcome.
 */
#include "shell/sql_facility.hpp"

#include <array>
#include <string>

#include "app/services.hpp"
#include "sql/sql_engine.hpp"

namespace velmora::shell {
namespace {

using commands::Invocation;
using commands::json;

/// The statement arguments; `values` may be left out for a query without parameters.
struct Statement {
  std::string db;
  std::string query;
  json values;
};

std::expected<Statement, std::string> read_statement(const Invocation& inv) {
  auto db = inv.required<std::string>("db");
  if (!db) return std::unexpected(db.error());
  auto query = inv.required<std::string>("query");
  if (!query) return std::unexpected(query.error());
  auto values = inv.optional<json>("values");
  if (!values) return std::unexpected(values.error());
  // A missing `values` becomes an empty array, so a query without parameters binds nothing.
  return Statement{std::move(*db), std::move(*query), values->value_or(json::array())};
}

/// The callback that answers `inv` with the engine's outcome, written by `reply`.
template <class T, class Reply>
sql::Done<T> answer(Invocation& inv, Reply reply) {
  // The invocation is moved into the callback: after `answer` the caller's `inv` is moved-from and
  // only the callback answers it.
  return [inv = std::move(inv), reply](std::expected<T, std::string> outcome) mutable {
    if (!outcome) return inv.reject(std::move(outcome.error()));
    inv.resolve(reply(std::move(*outcome)));
  };
}

}  // namespace

void sql_load(Invocation& inv) {
  auto db = inv.required<std::string>("db");
  if (!db) return inv.reject(db.error());
  sql::Databases& databases = *inv.services().sql;
  // The engine's success value is the loaded name, passed back as a JSON string.
  databases.load(*db, answer<std::string>(inv, [](std::string name) { return json(std::move(name)); }));
}

void sql_execute(Invocation& inv) {
  auto statement = read_statement(inv);
  if (!statement) return inv.reject(statement.error());
  sql::Databases& databases = *inv.services().sql;
  databases.execute(statement->db, std::move(statement->query), std::move(statement->values),
                    answer<sql::ExecuteResult>(inv, [](sql::ExecuteResult result) {
                      // An insert of one row that got rowid 7 answers [1, 7].
                      return json::array({result.rows_affected, result.last_insert_id});
                    }));
}

void sql_select(Invocation& inv) {
  auto statement = read_statement(inv);
  if (!statement) return inv.reject(statement.error());
  sql::Databases& databases = *inv.services().sql;
  databases.select(statement->db, std::move(statement->query), std::move(statement->values),
                   answer<json>(inv, [](json rows) { return rows; }));
}

namespace {

// Sync: each only queues its statement on the database's own thread, in the
// order the page sent them.
constexpr std::array kRows{
    commands::CommandSpec{"plugin:sql|execute", commands::Mode::Sync, &sql_execute},
    commands::CommandSpec{"plugin:sql|load", commands::Mode::Sync, &sql_load},
    commands::CommandSpec{"plugin:sql|select", commands::Mode::Sync, &sql_select},
};

}  // namespace

// The three rows, sorted by command name.
commands::CommandTable sql_facilities() { return kRows; }

}  // namespace velmora::shell
