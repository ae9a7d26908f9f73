// Updater figures: verifying the signature of a 50 MiB package (prehashed, as
// `minisign -S` signs, and legacy), and downloading a 50 MiB package from the
// loopback HTTPS update host through the updater (written beside the program,
// hashed and verified on the way) against the `curl` program fetching the
// same URL into the same folder, in the same run, and the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "minisign_keys.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "util/json.hpp"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// 50 × 1,048,576 = 52,428,800 bytes, a multiple of both 8 and `kPiece`.
constexpr std::size_t kPackageBytes = 50 * 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

// The package is filled eight bytes at a time from a seeded generator. Since the size is a
// multiple of 8, every byte is written and the package is identical on every run.
std::string random_package() {
  std::string bytes(kPackageBytes, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// Arg 0 signs the package in the prehashed form and Arg 1 in the legacy form. The key and
// signature are made once, outside the timed loop.
void BM_VerifyPackage50MiB(benchmark::State& state) {
  const bool legacy = state.range(0) != 0;
  testing::MinisignKeys keys;
  const std::string package = random_package();
  const std::string signature = keys.sign(package, "0.3.6", legacy);
  const app::UpdateKey key = keys.key();
  for (auto _ : state) {
    // A fresh verifier per iteration is fed 800 pieces of 64 KiB (52,428,800 / 65,536). `finish`
    // then gives the outcome of the check.
    auto verifier = updater::PackageVerifier::create(signature, key);
    for (std::size_t at = 0; at < package.size(); at += kPiece) {
      verifier->update(std::string_view(package).substr(at, kPiece));
    }
    if (auto verified = verifier->finish(); !verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
  state.SetLabel(legacy ? "legacy (Ed)" : "prehashed (ED)");
}
BENCHMARK(BM_VerifyPackage50MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

/// bench/update_host.mjs in a child process, until it is dropped.
class UpdateHost {
 public:
  // Starts the host with its stdin and stdout on pipes and blocks until the first line arrives on
  // its stdout, then parses that line as JSON. The parent closes the child's pipe ends so that
  // only the child holds them.
  UpdateHost() {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies onto descriptors 0
    // and 1 do not carry the flag, so those stay open in the child.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = VELMORA_UPDATE_HOST_SCRIPT;
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    // posix_spawnp looks up "node" on PATH.
    if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) throw std::runtime_error("node");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    info_ = util::Json::parse(line);
  }
  // Closing the write end gives the host end-of-file on its stdin. The destructor then blocks in
  // waitpid until the child exits.
  ~UpdateHost() {
    ::close(stdin_);
    ::waitpid(pid_, nullptr, 0);
  }
  // Returns one string field of the host's start-up JSON. The fields used here are pubkey, caFile,
  // version, url and signature.
  std::string operator[](const char* key) const { return info_.at(key).get<std::string>(); }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  util::Json info_;
};

// For an even count this takes the upper middle value. With 9 samples it takes index 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_DownloadVersusCurl(benchmark::State& state) {
  UpdateHost host;
  testing::TempDir dir;
  const auto program = dir.path() / "velmora-desktop";
  testing::write_file(program, "installed program");
  auto opened = updater::Updater::open(updater::UpdaterSettings{.endpoint = "https://127.0.0.1/desktop/latest.json",
                                                                .pubkey = host["pubkey"],
                                                                .ca_file = host["caFile"],
                                                                .running_version = "0.3.5",
                                                                .program = program});
  if (!opened) return state.SkipWithError(opened.error().c_str());
  // The offer is built directly from the host's details, so only the download is timed, not a
  // manifest check.
  const updater::UpdateManifest offer{.version = host["version"], .url = host["url"], .signature = host["signature"]};
  const auto copy = dir.path() / "curl-copy";
  auto ours = [&] {
    auto begin = Clock::now();
    auto package = opened->download(offer);
    if (!package) throw std::runtime_error(package.error());
    return std::chrono::duration<double>(Clock::now() - begin).count();
  };
  // `-sS` silences progress output but still prints errors, `--fail` treats HTTP errors as
  // failure, and `--cacert` trusts the host's certificate. The copy is removed after timing, so
  // every run starts with no file in place.
  auto curl = [&] {
    auto begin = Clock::now();
    testing::run_program({"curl", "-sS", "--fail", "--cacert", host["caFile"], "-o", copy.string(), host["url"]});
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::filesystem::remove(copy);
    return seconds;
  };
  // The first download and first fetch are run and their times dropped, so caches and the host's
  // first answer affect neither series.
  ours();  // warm-up: caches, the host's first answer
  curl();
  std::vector<double> ours_s, curl_s;
  // The two measurements alternate within each iteration, so both see the same machine conditions.
  for (auto _ : state) {
    ours_s.push_back(ours());
    curl_s.push_back(curl());
  }
  const double mib = static_cast<double>(kPackageBytes) / (1024 * 1024);
  // Picks index q × (n − 1) from the sorted times and converts it to MiB/s. With 9 samples, q =
  // 1.0 picks the longest time (the slowest rate, index 8) and q = 0.0 picks the shortest (index
  // 0).
  auto rate = [&](const std::vector<double>& s, double q) {
    std::vector<double> sorted = s;
    std::sort(sorted.begin(), sorted.end());
    return mib / sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
  };
  state.counters["ours_MiBps"] = mib / median(ours_s);
  state.counters["ours_slowest_MiBps"] = rate(ours_s, 1.0);
  state.counters["ours_fastest_MiBps"] = rate(ours_s, 0.0);
  state.counters["curl_MiBps"] = mib / median(curl_s);
  state.counters["curl_slowest_MiBps"] = rate(curl_s, 1.0);
  state.counters["curl_fastest_MiBps"] = rate(curl_s, 0.0);
  // The ratio is curl's median time over ours, so a value above 1 means the updater was faster.
  // For example, curl 0.5 s against ours 0.4 s gives 1.25.
  state.counters["ratio"] = median(curl_s) / median(ours_s);
}
BENCHMARK(BM_DownloadVersusCurl)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
