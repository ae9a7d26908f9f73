/*
 * Runs the update prompt in order. `check` opens an updater from the shared state's settings and,
 * when an offer exists, holds it under a numeric id returned as `rid`. `download_and_install`
 * looks that id up, streams the download's events into the page's channel, installs, and only then
 * releases the id. `restart` marks a restart for after exit and asks the handle to exit with code
 * 0.
 */
#include "shell/updater_facility.hpp"

#include <array>
#include <string>

#include "app/services.hpp"
#include "updater/updater.hpp"

namespace velmora::shell {
namespace {

using commands::json;

// Builds {"event": name, "data": data}; with no data, as for "Finished", the "data" key is left
// out.
json event(std::string_view name, json data = nullptr) {
  json message = json::object();
  message["event"] = std::string(name);
  if (!data.is_null()) message["data"] = std::move(data);
  return message;
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

void facility_updater_check(commands::Invocation& inv) {
  updater::UpdaterState& state = *inv.services().updater;
  auto opened = updater::Updater::open(state.settings());
  if (!opened) return inv.reject(opened.error());
  auto offer = opened->check();
  if (!offer) return inv.reject(offer.error());
  // The check succeeded but offered nothing newer.
  if (!*offer) return inv.resolve(nullptr);

  json reply = json::object();
  reply["rid"] = nullptr;  // first in the reply, known once the offer is held
  reply["currentVersion"] = state.settings().running_version;
  reply["version"] = (*offer)->version;
  reply["date"] = optional_text((*offer)->pub_date);
  reply["body"] = optional_text((*offer)->notes);
  reply["rawJson"] = (*offer)->raw;
  // `hold` takes the offer by move, so each field is read from it first.
  reply["rid"] = state.hold(std::move(**offer));
  inv.resolve(std::move(reply));
}

void facility_updater_download_and_install(commands::Invocation& inv) {
  auto channel = inv.channel("onEvent");
  if (!channel) return inv.reject(channel.error());
  auto rid = inv.required<std::uint32_t>("rid");
  if (!rid) return inv.reject(rid.error());

  updater::UpdaterState& state = *inv.services().updater;
  // The offer stays held until it is installed, so a failed attempt can be tried again.
  auto offer = state.held(*rid);
  // An id that was never handed out, or was already released after a successful install.
  if (!offer) return inv.reject("no pending update with resource id " + std::to_string(*rid));
  auto opened = updater::Updater::open(state.settings());
  if (!opened) return inv.reject(opened.error());

  updater::DownloadObserver observer{
      .started =
          [&](std::optional<std::uint64_t> total) {
            json data = json::object();
            // An unknown total goes to the page as a null contentLength.
            data["contentLength"] = total ? json(*total) : json(nullptr);
            (*channel)->send(event("Started", std::move(data)));
          },
      .chunk =
          [&](std::uint64_t length, std::optional<std::uint64_t>) {
            json data = json::object();
            data["chunkLength"] = length;
            (*channel)->send(event("Progress", std::move(data)));
          },
  };
  auto package = opened->download(*offer, observer);
  if (!package) return inv.reject(package.error());
  (*channel)->send(event("Finished"));
  // A failed install also leaves the offer held under its id.
  if (auto installed = opened->install(std::move(*package)); !installed) return inv.reject(installed.error());
  state.release(*rid);
  inv.resolve(nullptr);
}

void process_restart(commands::Invocation& inv) {
  // The restart itself happens once the event loop has ended, after the exit
  // events (which stop the node) have run.
  inv.services().updater->request_restart_at_exit();
  inv.services().handle->request_exit(0);
  inv.resolve(nullptr);
}

namespace {

constexpr std::array kRows{
    commands::CommandSpec{"plugin:process|restart", commands::Mode::Sync, &process_restart},
    commands::CommandSpec{"plugin:updater|check", commands::Mode::Async, &facility_updater_check},
    commands::CommandSpec{"plugin:updater|download_and_install", commands::Mode::Async,
                          &facility_updater_download_and_install},
};

}  // namespace

commands::CommandTable updater_facilities() { return kRows; }

}  // namespace velmora::shell
