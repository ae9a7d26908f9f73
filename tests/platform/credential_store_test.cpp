// The credential store: one suite run on the in-memory double and on the
// Secret Service (the real gnome-keyring of the private session this program
// runs in, see tests/support/private-session), then what only the Secret
// Service body has: entries shared with secret-tool, and a store that cannot
// be reached or never answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "doubles.hpp"
#include "platform/seams.hpp"

namespace velmora::platform {
namespace {

using Kind = CredentialStoreError::Kind;
using util::Secret;
using namespace std::chrono_literals;

// Passed to make_credential_store; the secret-tool helpers below spell out the same string, and
// EntriesAreSharedWithSecretTool only passes when both address the same entries.
constexpr const char* kService = "velmora-desktop";

// One body of the suite: name becomes the test-name suffix through the generator passed to
// INSTANTIATE_TEST_SUITE_P, and make builds a fresh store for each test in SetUp.
struct Body {
  const char* name;
  std::function<std::shared_ptr<CredentialStore>()> make;
};

class CredentialStoreSuite : public ::testing::TestWithParam<Body> {
 protected:
  void SetUp() override {
    // Checked for both bodies, so the memory run is also refused outside the private session; a
    // failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/support/private-session";
    store_ = GetParam().make();
  }

  /// The keyring lives as long as the whole program: each test has names of its own.
  std::string entry(std::string_view name) const {
    // The test name of a parameterised test carries the body, so entry("UTF-8") in
    // TextRoundTripsByteExact on the Secret Service is
    // "TextRoundTripsByteExact/secret_service/UTF-8", distinct from the memory run's name too.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + std::string(name);
  }

  // A store error is added as a non-fatal failure and also yields nullopt, so the test still fails
  // even where the caller expects nullopt.
  std::optional<std::string> get(const std::string& name) {
    auto r = store_->get(name);
    if (!r) {
      ADD_FAILURE() << "get " << name << ": " << r.error().text;
      return std::nullopt;
    }
    if (!*r) return std::nullopt;
    return std::string((*r)->view());
  }

  void set(const std::string& name, std::string_view text) {
    auto r = store_->set(name, Secret(text));
    // A fatal assertion here returns only from this helper; the calling test goes on, and its next
    // check reports the value that is missing.
    ASSERT_TRUE(r) << "set " << name << ": " << r.error().text;
  }

  std::shared_ptr<CredentialStore> store_;
};

TEST_P(CredentialStoreSuite, TextRoundTripsByteExact) {
  // The control-byte row is built with an explicit length so that its NUL bytes are kept, which a
  // const char* constructor would stop at; the last row is 1280 one-byte characters, the largest
  // text LimitsAreCheckedBeforeTheStoreIsTouched accepts.
  const std::pair<const char*, std::string> rows[] = {
      {"hex key", "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"},
      {"UTF-8", "naïve Ωmega 東京 🎉"},
      {"control bytes and NUL", std::string("\x01\t\n\r\x1b\x7f\0end", 11)},
      {"surrounding white space", "  padded \n"},
      {"JSON", R"({"token":"a.b.c","wallet":"0xAb","tier":"free","exp_unix":1765650000})"},
      {"empty", ""},
      {"at the limit", std::string(1280, 'k')},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    set(entry(name), text);
    // The empty row must read back as an empty string, not as nothing: an entry holding "" still
    // exists.
    EXPECT_EQ(get(entry(name)), text);
  }
}

TEST_P(CredentialStoreSuite, AnAbsentEntryIsNothingNotAnError) {
  EXPECT_EQ(get(entry("never-written")), std::nullopt);
}

TEST_P(CredentialStoreSuite, SetReplacesAndRemoveDeletes) {
  const std::string name = entry("node-key");
  set(name, "first value, longer than the second");
  set(name, "second");
  // The shorter second value must read back whole, with no tail left over from the first.
  EXPECT_EQ(get(name), "second");
  ASSERT_TRUE(store_->remove(name));
  EXPECT_EQ(get(name), std::nullopt);
  // Removing what is not there succeeds.
  EXPECT_TRUE(store_->remove(name));
  EXPECT_TRUE(store_->remove(entry("never-written")));
}

TEST_P(CredentialStoreSuite, EntriesAreSeparateByName) {
  const std::string a = entry("gateway-session"), b = entry("desktop-account"), prefix = entry("gateway");
  set(a, "session");
  set(b, "account");
  EXPECT_EQ(get(a), "session");
  EXPECT_EQ(get(b), "account");
  // The "gateway" name is a prefix of "gateway-session"; nothing found under it shows that lookups
  // match whole names, not prefixes.
  EXPECT_EQ(get(prefix), std::nullopt);
  ASSERT_TRUE(store_->remove(a));
  EXPECT_EQ(get(b), "account");
}

// Worked limits: names are measured in bytes, so 513 bytes pass while 514, or 257 two-byte
// characters, are refused; texts are measured in UTF-16 units, so 1280 of "é" (2560 bytes) and 640
// emoji (1280 units) pass, while 641 emoji make 1282 units and are refused.
TEST_P(CredentialStoreSuite, LimitsAreCheckedBeforeTheStoreIsTouched) {
  const std::string emoji = "\xF0\x9F\x8E\x89";  // two UTF-16 units
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Row {
    const char* name;
    std::string entry;
    std::string text;
    std::optional<Kind> kind;  // absent: accepted
    std::string error;
  };
  const std::string too_long_user = "Attribute 'user' is longer than platform limit of 513 chars";
  const std::string too_long_secret = "Attribute 'secret' is longer than platform limit of 2560 chars";
  const Row rows[] = {
      {"empty name", "", "x", Kind::Invalid, "Attribute target is invalid: cannot be empty"},
      {"name of 513 bytes", std::string(513, 'n'), "x", {}, ""},
      {"name of 514 bytes", std::string(514, 'n'), "x", Kind::TooLong, too_long_user},
      {"name of 257 two-byte characters", repeat("é", 257), "x", Kind::TooLong, too_long_user},
      {"name not UTF-8", "node\xFFkey", "x", Kind::Invalid, "Attribute user is invalid: must be UTF-8 text without NUL"},
      {"name with NUL", std::string("node\0key", 8), "x", Kind::Invalid,
       "Attribute user is invalid: must be UTF-8 text without NUL"},
      {"1281 UTF-16 units", entry("long-1281"), std::string(1281, 'a'), Kind::TooLong, too_long_secret},
      {"1280 two-byte characters", entry("long-e"), repeat("é", 1280), {}, ""},
      {"640 characters outside the BMP", entry("long-emoji"), repeat(emoji, 640), {}, ""},
      {"641 characters outside the BMP", entry("long-emoji-641"), repeat(emoji, 641), Kind::TooLong, too_long_secret},
      {"text not UTF-8", entry("latin1"), "caf\xE9", Kind::BadEncoding, "Data is not UTF-8 encoded"},
      {"text with a lone surrogate", entry("surrogate"), "\xED\xA0\x80", Kind::BadEncoding, "Data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto stored = store_->set(row.entry, Secret(row.text));
    if (!row.kind) {
      EXPECT_TRUE(stored) << stored.error().text;
      EXPECT_EQ(get(row.entry), row.text);
      // Accepted names outside the per-test prefix are removed at once, so they do not stay in the
      // keyring.
      EXPECT_TRUE(store_->remove(row.entry));
      continue;
    }
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, *row.kind);
    EXPECT_EQ(stored.error().text, row.error);
    auto read = store_->get(row.entry);
    auto removed = store_->remove(row.entry);
    // Rows built with entry() have a valid name and are refused only for their text; the others
    // (empty, too long, not UTF-8, NUL) are refused for the name itself, e.g. "" does not start
    // with the test's prefix.
    if (row.kind == Kind::BadEncoding || row.entry.starts_with(entry(""))) {
      // A refused text: the (valid) entry was left alone.
      EXPECT_TRUE(read && !*read);
      EXPECT_TRUE(removed);
    } else {
      // A refused name is refused by every call, with the same error.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text, row.error);
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().text, row.error);
    }
  }
}

TEST_P(CredentialStoreSuite, CallsFromManyThreadsAtOnce) {
  // Each worker writes only its own name, so any value read back that differs from the one just
  // written means calls from different threads interfered.
  constexpr int kThreads = 6, kRounds = 8;
  std::vector<std::future<std::string>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [this, t] {
      const std::string name = entry("worker-" + std::to_string(t));
      // Problems are gathered into the returned string and compared on the test thread, so each
      // worker's failures are reported together.
      std::string problems;
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = "value " + std::to_string(t) + "." + std::to_string(i);
        if (auto r = store_->set(name, Secret(value)); !r) problems += "set: " + r.error().text + "\n";
        auto r = store_->get(name);
        if (!r || !*r || (*r)->view() != value) problems += "read back a different value in round " + std::to_string(i) + "\n";
      }
      if (auto r = store_->remove(name); !r) problems += "remove: " + r.error().text + "\n";
      return problems;
    }));
  }
  // get() blocks until that worker has finished, so every worker is done before the test ends.
  for (auto& w : workers) EXPECT_EQ(w.get(), "");
}

// Every TEST_P above runs twice, once per body, with "memory" or "secret_service" appended to its
// name.
INSTANTIATE_TEST_SUITE_P(Bodies, CredentialStoreSuite,
                         ::testing::Values(Body{"memory", [] { return std::make_shared<testing::MemoryCredentialStore>(); }},
                                           Body{"secret_service", [] { return make_credential_store(kService); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The Secret Service body only.

struct Output {
  std::string out;
  ExitStatus status;
};

std::string read_all(OutputStream& stream) {
  std::string out;
  char buf[4096];
  // An error from read ends the loop just as end of stream does; whatever was read before it is
  // kept.
  while (auto n = stream.read(buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

/// Runs a helper program to its end (stderr is passed through to ours).
Output run(SpawnRequest request) {
  auto child = make_processes()->spawn(request);
  if (!child) {
    ADD_FAILURE() << request.program << ": " << child.error();
    // When the spawn fails the caller gets an empty output and a default status, so its own checks
    // fail as well.
    return {};
  }
  auto err = (*child)->take_stderr();
  // stderr is drained on its own thread while stdout is read here, so a child that fills one pipe
  // cannot stall while this thread waits on the other.
  auto err_text = std::async(std::launch::async, [&] { return read_all(*err); });
  Output o;
  o.out = read_all(*(*child)->take_stdout());
  if (auto e = err_text.get(); !e.empty()) std::fprintf(stderr, "%s: %s", request.program.c_str(), e.c_str());
  // 6000 polls of 10 ms give the child about 60 s to exit after its output ends.
  for (int i = 0; i < 6000; ++i) {  // a hang guard
    auto s = (*child)->try_wait();
    if (s && *s) {
      o.status = **s;
      return o;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << request.program << " did not exit";
  (*child)->kill_tree();
  return o;
}

// The value and the entry reach the shell as $1 and $2 (with "sh" as $0), so they are never parsed
// as shell text; printf '%s' adds no newline, so the exact bytes are stored.
Output secret_tool_store(const std::string& entry, const std::string& value) {
  // The value goes in on standard input, as secret-tool reads it.
  return run({"/bin/sh",
              {"-c", "printf '%s' \"$1\" | secret-tool store --label=outside service velmora-desktop username \"$2\"",
               "sh", value, entry}});
}

Output secret_tool_lookup(const std::string& entry) {
  return run({"/usr/bin/secret-tool", {"lookup", "service", "velmora-desktop", "username", entry}});
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/support/private-session";
  }
  // Built when the fixture is constructed, before SetUp runs its bus check.
  std::shared_ptr<CredentialStore> store_ = make_credential_store(kService);
};

TEST_F(SecretService, EntriesAreSharedWithSecretTool) {
  // A fixed name rather than entry(): the test removes it again at its end.
  const std::string name = "interop-node-key";
  // Written outside, read here.
  ASSERT_EQ(secret_tool_store(name, "written by secret-tool ü").status.code, 0);
  auto read = store_->get(name);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->view(), "written by secret-tool ü");

  // Replaced here (one entry, not a second one beside it), read outside.
  ASSERT_TRUE(store_->set(name, Secret(std::string_view("written here"))));
  Output looked_up = secret_tool_lookup(name);
  EXPECT_EQ(looked_up.status.code, 0);
  // The lookup must print exactly the value stored here, with nothing added.
  EXPECT_EQ(looked_up.out, "written here");

  // Replaced outside again, then deleted here: gone for both.
  ASSERT_EQ(secret_tool_store(name, "again outside").status.code, 0);
  read = store_->get(name);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->view(), "again outside");
  ASSERT_TRUE(store_->remove(name));
  looked_up = secret_tool_lookup(name);
  // Once the entry is removed here, secret-tool finds nothing: a non-zero exit and no output.
  EXPECT_NE(looked_up.status.code, 0);
  EXPECT_EQ(looked_up.out, "");
}

TEST_F(SecretService, BytesStoredOutsideThatAreNotUtf8AreABadEncoding) {
  // secret-tool stores these bytes as given; the store here must refuse to read them rather than
  // hand back text that is not UTF-8.
  ASSERT_EQ(secret_tool_store("latin1-entry", "caf\xE9").status.code, 0);
  auto read = store_->get("latin1-entry");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::BadEncoding);
  EXPECT_EQ(read.error().text, "Data is not UTF-8 encoded");
}

/// A folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-keyring-test.XXXXXX").string();
    // mkdtemp replaces the X characters in templ in place and returns that same buffer, which path
    // then copies.
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

SpawnRequest probe(std::vector<std::string> args, const std::string& bus_address) {
  // The child's session bus address is overridden, so the store inside the probe talks to the bus
  // given here rather than to this process's own.
  SpawnRequest r{VELMORA_CREDENTIAL_PROBE, std::move(args)};
  r.set_env["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
  return r;
}

TEST_F(SecretService, NoSessionBusMeansUnavailable) {
  TempDir dir;
  // A socket path inside a new, empty directory, so nothing listens there.
  const std::string dead = "unix:path=" + (dir.path / "no-bus-here").string();
  for (const char* op : {"get", "set", "remove"}) {
    SCOPED_TRACE(op);
    std::vector<std::string> args = {op, "node-key"};
    if (std::string_view(op) == "set") args.push_back("value");
    Output o = run(probe(args, dead));
    // The probe exits 0 even when the store fails; the error is reported as a line on stdout
    // starting with "error" and the error kind.
    EXPECT_EQ(o.status.code, 0);
    EXPECT_TRUE(o.out.starts_with("error Unavailable Couldn't access platform secure storage: ")) << o.out;
    EXPECT_EQ(o.out.find("value\n"), std::string::npos);
  }
}

TEST_F(SecretService, AStoreThatNeverAnswersIsUnavailableAfterTheTimeLimit) {
  // A bus of our own on which org.freedesktop.secrets belongs to a stopped
  // process: every call to it waits, as a call does behind a password prompt
  // that nobody answers.
  TempDir dir;
  auto processes = make_processes();
  auto bus = processes->spawn({"/usr/bin/dbus-daemon",
                               {"--session", "--nofork", "--print-address=1",
                                "--address=unix:path=" + (dir.path / "bus").string()}});
  ASSERT_TRUE(bus) << bus.error();
  auto bus_out = (*bus)->take_stdout();
  std::string address;
  // The daemon keeps running (--nofork), so its output never ends; the address is read one byte at
  // a time up to the newline instead of to end of stream.
  for (char c; (*bus_out).read(std::span(&c, 1)).value_or(0) == 1 && c != '\n';) address += c;
  ASSERT_FALSE(address.empty());

  auto holder = processes->spawn(probe({"hold-name", "org.freedesktop.secrets"}, address));
  ASSERT_TRUE(holder) << holder.error();
  auto holder_out = (*holder)->take_stdout();
  std::string said;
  for (char c; (*holder_out).read(std::span(&c, 1)).value_or(0) == 1 && c != '\n';) said += c;
  // Waiting for "owned" ensures the name is held before any call, so the calls below meet the
  // holder and do not find the name unowned.
  ASSERT_EQ(said, "owned");

  for (const char* op : {"get", "set", "remove"}) {
    SCOPED_TRACE(op);
    // The expected text repeats this limit, so changing one means changing the other.
    std::vector<std::string> args = {"--limit-ms", "300", op, "node-key"};
    if (std::string_view(op) == "set") args.push_back("value");
    Output o = run(probe(args, address));
    EXPECT_EQ(o.out,
              "error Unavailable Couldn't access platform secure storage: no answer from the Secret Service within "
              "300 ms\n");
  }
  (*holder)->kill_tree();
  (*bus)->kill_tree();
}

}  // namespace
}  // namespace velmora::platform
