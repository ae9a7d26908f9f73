#pragma once
// The SQL facility commands of the console's local database:
// `plugin:sql|load`, `plugin:sql|execute` and `plugin:sql|select`. They run on
// the event loop's thread only long enough to queue the call on its
// database's connection (sql_engine.hpp), which keeps the page's arrival
// order and answers from its own thread. Rejections are plain texts: SQLite's
// message or the engine's refusal.

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::shell {

/// {db}: opens "sqlite:<file name>" in the data folder; the name.
void sql_load(commands::Invocation& inv);
/// {db, query, values}: [rowsAffected, lastInsertId].
void sql_execute(commands::Invocation& inv);
/// {db, query, values}: the rows, keyed by column name.
void sql_select(commands::Invocation& inv);

/// Their rows.
commands::CommandTable sql_facilities();

}  // namespace velmora::shell
