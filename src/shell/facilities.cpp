#include "shell/facilities.hpp"

#include <array>

#include "app/config.hpp"
#include "app/services.hpp"
#include "shell/acl.hpp"
#include "shell/sql_facility.hpp"
#include "shell/updater_facility.hpp"

namespace velmora::shell {
namespace {

using commands::Invocation;
using commands::Mode;

void app_version(Invocation& inv) { inv.resolve(std::string(app::kVersion)); }
void app_name(Invocation& inv) { inv.resolve(std::string(app::kProductName)); }
void app_identifier(Invocation& inv) { inv.resolve(std::string(app::kIdentifier)); }

void opener_open_url(Invocation& inv) {
  auto url = inv.required<std::string>("url");
  if (!url) return inv.reject(url.error());
  if (!opener_url_allowed(*url)) return inv.reject("Not allowed to open url " + *url);
  auto opened = inv.services().platform.opener->open_url(*url);
  if (!opened) return inv.reject(opened.error());
  inv.resolve(nullptr);
}

constexpr std::array kFacilities{
    commands::CommandSpec{"plugin:app|identifier", Mode::Sync, &app_identifier},
    commands::CommandSpec{"plugin:app|name", Mode::Sync, &app_name},
    commands::CommandSpec{"plugin:app|version", Mode::Sync, &app_version},
    commands::CommandSpec{"plugin:opener|open_url", Mode::Sync, &opener_open_url},
    commands::CommandSpec{"plugin:process|restart", Mode::Sync, &process_restart},
    // Sync: each only queues its statement on the database's own thread, in
    // the order the page sent them.
    commands::CommandSpec{"plugin:sql|execute", Mode::Sync, &sql_execute},
    commands::CommandSpec{"plugin:sql|load", Mode::Sync, &sql_load},
    commands::CommandSpec{"plugin:sql|select", Mode::Sync, &sql_select},
    commands::CommandSpec{"plugin:updater|check", Mode::Async, &updater_check},
    commands::CommandSpec{"plugin:updater|download_and_install", Mode::Async, &updater_download_and_install},
};

}  // namespace

commands::CommandTable facility_table() { return kFacilities; }

}  // namespace velmora::shell
