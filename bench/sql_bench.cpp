// The SQL facility's engine with the console's own statements: 10,000 appends
// of 4 characters to one message (sent without waiting, as a streamed answer
// is, and one at a time); the search over 100,000 messages in 1,000
// conversations; the message list of a conversation with 2,000 messages.
// The reads run with the console's schema as it is (arg 0) and with an index
// on chat_messages (conversation_id, created_at) added (arg 1).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "sql/sql_engine.hpp"

namespace {

using velmora::sql::Databases;
using velmora::sql::ExecuteResult;
using velmora::util::Json;
namespace fs = std::filesystem;

constexpr std::string_view kDb = "sqlite:velmora-desktop.db";

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS chat_conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT 'New chat', "
    "model TEXT, created_at INTEGER, updated_at INTEGER, user_id TEXT NOT NULL DEFAULT 'local')",
    "CREATE TABLE IF NOT EXISTS chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL REFERENCES "
    "chat_conversations(id) ON DELETE CASCADE, role TEXT NOT NULL CHECK(role IN ('system','user','assistant')), "
    "content TEXT NOT NULL, model TEXT, created_at INTEGER, cost_wei_estimated TEXT)",
    "CREATE TABLE IF NOT EXISTS chat_deleted_conversations (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
    "deleted_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS chat_conversations_user_idx ON chat_conversations (user_id)",
};
constexpr const char* kMessagesIndex =
    "CREATE INDEX IF NOT EXISTS chat_messages_conversation_idx ON chat_messages (conversation_id, created_at)";
constexpr const char* kInsertConversation =
    "INSERT INTO chat_conversations (id, title, model, created_at, updated_at, user_id) VALUES ($1, $2, $3, $4, $5, $6)";
constexpr const char* kInsertMessage =
    "INSERT INTO chat_messages (id, conversation_id, role, content, model, created_at, cost_wei_estimated) VALUES "
    "($1, $2, $3, $4, $5, $6, $7)";
constexpr const char* kAppend = "UPDATE chat_messages SET content = content || $2 WHERE id = $1";
constexpr const char* kMessageList =
    "SELECT id, conversation_id, role, content, model, created_at, cost_wei_estimated FROM chat_messages WHERE "
    "conversation_id = $1 ORDER BY created_at ASC, rowid ASC";
constexpr const char* kSearch =
    "SELECT c.id, c.title, c.model, c.created_at, c.updated_at FROM chat_conversations c\n"
    "  WHERE (c.title LIKE $1 ESCAPE '\\' OR EXISTS (\n"
    "  SELECT 1 FROM chat_messages m WHERE m.conversation_id = c.id AND m.content LIKE $1 ESCAPE '\\'))"
    " ORDER BY c.updated_at DESC LIMIT $2";

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("velmora-sql-bench-" + std::to_string(::getpid()));
  std::unique_ptr<Databases> databases = std::make_unique<Databases>(dir);
  explicit Scratch(bool messages_index = false) {
    load();
    for (const char* statement : kSchema) execute(statement);
    if (messages_index) execute(kMessagesIndex);
  }
  ~Scratch() {
    databases.reset();  // runs what is queued, closes the file
    fs::remove_all(dir);
  }
  void load() {
    std::promise<void> loaded;
    databases->load(kDb, [&](auto outcome) {
      if (!outcome) std::abort();
      loaded.set_value();
    });
    loaded.get_future().get();
  }
  ExecuteResult execute(std::string query, Json values = Json::array()) {
    std::promise<ExecuteResult> done;
    databases->execute(kDb, std::move(query), std::move(values), [&](auto outcome) {
      if (!outcome) std::abort();
      done.set_value(*outcome);
    });
    return done.get_future().get();
  }
  /// Queued without waiting; a failure ends the benchmark.
  void send(std::string query, Json values) {
    databases->execute(kDb, std::move(query), std::move(values), [](auto outcome) {
      if (!outcome) std::abort();
    });
  }
  std::size_t select(std::string query, Json values) {
    std::promise<std::size_t> done;
    databases->select(kDb, std::move(query), std::move(values), [&](auto outcome) {
      if (!outcome) std::abort();
      done.set_value(outcome->size());
    });
    return done.get_future().get();
  }
};

void fresh_message(Scratch& db, const std::string& id) {
  db.execute(kInsertConversation, {"c-" + id, "New chat", nullptr, 1, 1, "local"});
  db.execute(kInsertMessage, {id, "c-" + id, "assistant", "", "llama3.2", 2, nullptr});
}

/// 10,000 appends. Arg 1: sent without waiting, then one wait for the last,
/// as a streamed answer goes; arg 0: each waited for before the next (the
/// round trip through the worker).
void BM_Appends(benchmark::State& state) {
  const bool streamed = state.range(0) != 0;
  Scratch db;
  int round = 0;
  for (auto _ : state) {
    std::string id = "m" + std::to_string(round++);
    state.PauseTiming();
    fresh_message(db, id);
    state.ResumeTiming();
    for (int i = 0; i < 9'999; ++i) {
      if (streamed) {
        db.send(kAppend, {id, "abcd"});
      } else {
        db.execute(kAppend, {id, "abcd"});
      }
    }
    db.execute(kAppend, {id, "abcd"});
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_Appends)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

/// 1,000 conversations of 100 messages of about 30 words each, and one more
/// conversation of 2,000 messages; deterministic text.
struct History {
  std::vector<std::string> words;
  std::unique_ptr<Scratch> db;

  explicit History(bool messages_index) {
    std::mt19937 random(20);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 3'000; ++i) {
      std::string word;
      for (int n = 3 + static_cast<int>(random() % 7); n > 0; --n) word += letters[random() % letters.size()];
      words.push_back(word);
    }
    db = std::make_unique<Scratch>(messages_index);
    db->execute("BEGIN");
    auto sentence = [&] {
      std::string text;
      for (int n = 0; n < 30; ++n) text += words[random() % words.size()] + " ";
      return text;
    };
    std::int64_t time = 1'700'000'000'000;
    auto conversation = [&](const std::string& id, int messages) {
      db->send(kInsertConversation, {id, words[random() % words.size()], "llama3.2", time, time + messages, "local"});
      for (int m = 0; m < messages; ++m) {
        db->send(kInsertMessage, {id + "-" + std::to_string(m), id, m % 2 ? "assistant" : "user", sentence(),
                                  "llama3.2", time + m, nullptr});
      }
      time += messages;
    };
    for (int c = 0; c < 1'000; ++c) conversation("c" + std::to_string(c), 100);
    conversation("long", 2'000);
    db->execute("COMMIT");
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// Searches for words of the history (found in many conversations) and for
/// texts found nowhere, three to one: 200 queries with the index, 4 without
/// it, where each takes seconds (every conversation scans every message).
void BM_Search(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  History history(indexed);
  std::vector<std::string> queries;
  const int found = indexed ? 150 : 3;
  for (int i = 0; i < found; ++i) queries.push_back(history.words[static_cast<std::size_t>(i) * 19]);
  for (int i = 0; i < found / 3; ++i) queries.push_back("zq" + std::to_string(i) + "x");
  std::vector<double> ms;
  for (auto _ : state) {
    for (const std::string& query : queries) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(history.db->select(kSearch, {"%" + query + "%", 20}));
      ms.push_back(elapsed_ms(start));
    }
  }
  percentiles(state, ms);
  state.SetItemsProcessed(static_cast<std::int64_t>(ms.size()));
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/// The message list of the conversation with 2,000 messages, 100 times.
void BM_MessageList(benchmark::State& state) {
  History history(state.range(0) != 0);
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (history.db->select(kMessageList, {"long"}) != 2'000) std::abort();
      ms.push_back(elapsed_ms(start));
    }
  }
  percentiles(state, ms);
  state.SetItemsProcessed(static_cast<std::int64_t>(ms.size()));
}
BENCHMARK(BM_MessageList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
