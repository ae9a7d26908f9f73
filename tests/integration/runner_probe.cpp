// velmora-run with developer probe commands, for the runner's tests.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string_view>

#include "commands/reply.hpp"
#include "crypto/address.hpp"
#include "crypto/hex.hpp"
#include "onchain/transactions.hpp"
#include "probe_commands.hpp"
#include "wallet/keyring.hpp"
#include "runner.hpp"

namespace {

using velmora::commands::Invocation;
using velmora::commands::Mode;
using namespace velmora::testing;

// Held calls block a pool thread each until a release; a release waits (at
// most 20 s) for `echoes` echo answers first, so a starved echo shows up as
// an echo answered after the held calls.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_released = false;
int g_echoes = 0;

void probe_hold(Invocation& inv) {
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [] { return g_released; });
  inv.resolve("held");
}

void probe_counted_echo(Invocation& inv) {
  inv.resolve("echo");
  std::lock_guard lock(g_mutex);
  ++g_echoes;
  g_changed.notify_all();
}

void probe_release(Invocation& inv) {
  auto echoes = inv.required<std::uint32_t>("echoes");
  if (!echoes) return inv.reject(echoes.error());
  std::unique_lock lock(g_mutex);
  bool seen = g_changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_echoes >= static_cast<int>(*echoes); });
  g_released = true;
  g_changed.notify_all();
  inv.resolve(seen);
}

/// Sends a transaction with the stored wallet key: {to, data, chainId} (hex
/// texts, the chain id as a number); replies {txHash} as a spend command does.
void probe_chain_send(Invocation& inv) {
  auto to = inv.required<std::string>("to");
  if (!to) return inv.reject(to.error());
  auto data = inv.required<std::string>("data");
  if (!data) return inv.reject(data.error());
  auto chain_id = inv.required<std::uint64_t>("chainId");
  if (!chain_id) return inv.reject(chain_id.error());
  auto address = velmora::crypto::parse_address(*to);
  auto bytes = velmora::crypto::from_hex(velmora::crypto::strip_0x(*data));
  if (!address || !bytes) return inv.reject("probe_chain_send: bad to or data");
  auto signer = velmora::wallet::load_node_key(*inv.services().platform.credentials);
  if (!signer) return velmora::commands::reject_with(inv, signer.error());
  auto hash = velmora::onchain::send_and_wait_receipt(std::move(*signer), *chain_id, *address, std::move(*bytes),
                                                      inv.services().states.onchain->receipt_wait);
  if (!hash) return velmora::commands::reject_with(inv, hash.error());
  inv.resolve(velmora::onchain::tx_hash_reply(*hash));
}

const velmora::commands::CommandSpec kProbeCommands[] = {
    {"probe_chain_send", Mode::Async, &probe_chain_send},
    {"probe_start_daemon", Mode::Async, &probe_start_daemon},
    {"probe_record", Mode::Async, &probe_record},
    {"probe_echo", Mode::Async, &probe_echo},
    {"probe_channel", Mode::Async, &probe_channel, true},
    {"probe_hold", Mode::Async, &probe_hold},
    {"probe_counted_echo", Mode::Async, &probe_counted_echo},
    {"probe_release", Mode::Async, &probe_release},
    {"probe_exit", Mode::Sync, &probe_exit},
};

}  // namespace

// --gateway URL: the start-up clients talk to this gateway (a fake on 127.0.0.1).
// --receipt-deadline-ms N: spends wait N ms for their receipt instead of 120 s.
// --broadcast-limit-ms N: a spend's broadcast request may take N ms instead of 60 s.
// --update-endpoint URL, --update-pubkey TEXT, --update-ca-file FILE, --update-program FILE:
// the updater asks a loopback update host, trusts a test key and the host's
// certificate, and replaces and restarts FILE instead of this program.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  velmora::app::StartupOptions options;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--gateway") options.default_gateway_url = argv[++i];
    else if (option == "--receipt-deadline-ms") options.receipt_deadline = std::chrono::milliseconds(std::stoll(argv[++i]));
    else if (option == "--broadcast-limit-ms") options.broadcast_limit = std::chrono::milliseconds(std::stoll(argv[++i]));
    else if (option == "--update-endpoint") options.update_endpoint = argv[++i];
    else if (option == "--update-pubkey") options.update_pubkey = argv[++i];
    else if (option == "--update-ca-file") options.update_ca_file = argv[++i];
    else if (option == "--update-program") options.update_program = argv[++i];
  }
  int code = velmora::runner::run(std::cin, stdout, kProbeCommands, options);
  std::fflush(nullptr);
  std::quick_exit(code);
}
