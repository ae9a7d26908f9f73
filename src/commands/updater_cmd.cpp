#include "commands/updater_cmd.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "app/services.hpp"
#include "commands/reply.hpp"
#include "platform/tray.hpp"
#include "updater/progress.hpp"
#include "updater/updater.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace velmora::commands {
namespace {

void reject_updater_failure(Invocation& inv, const std::string& text) {
  reject_with(inv, GatewayError::internal("updater failed: " + text));
}

/// Opens the updater from the services' settings and checks; rejects and
/// gives nothing when either fails.
std::optional<std::pair<updater::Updater, std::optional<updater::UpdateManifest>>> open_and_check(Invocation& inv) {
  auto opened = updater::Updater::open(inv.services().updater->settings());
  if (!opened) {
    reject_updater_failure(inv, opened.error());
    return std::nullopt;
  }
  auto offer = opened->check();
  if (!offer) {
    reject_updater_failure(inv, offer.error());
    return std::nullopt;
  }
  return std::pair{std::move(*opened), std::move(*offer)};
}

/// One line on standard error, written at once so that lines of concurrent
/// writers do not mix.
void print_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void updater_check(Invocation& inv) {
  auto checked = open_and_check(inv);
  if (!checked) return;
  const auto& offer = checked->second;
  json reply = json::object();
  reply["available"] = offer.has_value();
  if (offer) {
    reply["version"] = offer->version;
    if (offer->notes) {
      std::string_view notes = util::trim(*offer->notes);
      if (!notes.empty()) reply["notes"] = std::string(notes);
    }
  }
  inv.resolve(std::move(reply));
}

void updater_install(Invocation& inv) {
  auto checked = open_and_check(inv);
  if (!checked) return;
  auto& [updater, offer] = *checked;
  if (!offer) {
    json reply = json::object();
    reply["restarted"] = false;
    return inv.resolve(std::move(reply));
  }

  const std::string version = offer->version;
  updater::DownloadProgress progress;
  updater::DownloadObserver observer{
      .chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        if (auto line = progress.add(length, total, version)) print_line(std::move(*line));
      }};
  auto package = updater.download(*offer, observer);
  if (!package) return reject_updater_failure(inv, package.error());
  if (auto installed = updater.install(std::move(*package)); !installed) {
    return reject_updater_failure(inv, installed.error());
  }
  print_line("velmora updater: v" + version + " installed, restarting");

  app::AppServices& services = inv.services();
  stop_node_before_restart(services);
  // No exit events on this road: the exec comes straight from this thread.
  app::prepare_process_end(services);
  // Replaces the process: no reply is sent on this road. Should the new
  // program not start, the caller hears why rather than waiting for ever,
  // and the program runs on: its tray icon gets its image files back.
  std::string failure = updater::restart_program(services.updater->settings());
  platform::restore_tray_images();
  reject_updater_failure(inv, failure);
}

constexpr std::array kUpdaterCommands{
    CommandSpec{"updater_check", Mode::Async, &updater_check},
    CommandSpec{"updater_install", Mode::Async, &updater_install},
};

}  // namespace

void stop_node_before_restart(app::AppServices& services) {
  // Force off, on this pool thread; whatever the outcome (stopped, already
  // idle, failed, or an exception), the restart follows.
  runtime::guarded("node stop before restart", [&] { (void)services.states.node->supervisor->supervisor_stop(false); });
}

CommandTable updater_commands() { return kUpdaterCommands; }

}  // namespace velmora::commands
