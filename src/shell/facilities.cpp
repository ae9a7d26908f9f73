/*
 * Defines the shell's own facility commands and merges them with the updater and SQL facilities
 * into one table. The app rows answer with the build's constants. The opener row reads "url",
 * refuses any address outside the opener's scope, hands the rest to the platform opener, and
 * resolves null or rejects with the desktop's text. The merged rows are built once, in a
 * function-local static.
 */
#include "shell/facilities.hpp"

#include <array>
#include <vector>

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
  // The scope check runs before the opener, so an address with another scheme is refused with the
  // address in the message and never reaches the desktop.
  if (!opener_url_allowed(*url)) return inv.reject("Not allowed to open url " + *url);
  auto opened = inv.services().platform.opener->open_url(*url);
  if (!opened) return inv.reject(opened.error());
  inv.resolve(nullptr);
}

constexpr std::array kRows{
    commands::CommandSpec{"plugin:app|identifier", Mode::Sync, &app_identifier},
    commands::CommandSpec{"plugin:app|name", Mode::Sync, &app_name},
    commands::CommandSpec{"plugin:app|version", Mode::Sync, &app_version},
    commands::CommandSpec{"plugin:opener|open_url", Mode::Sync, &opener_open_url},
};

}  // namespace

commands::CommandTable facility_table() {
  // Built once: each facility keeps its rows beside its entries.
  static const std::vector<commands::CommandSpec> table = [] {
    std::vector<commands::CommandSpec> all;
    for (commands::CommandTable facility : {commands::CommandTable(kRows), updater_facilities(), sql_facilities()}) {
      all.insert(all.end(), facility.begin(), facility.end());
    }
    return all;
  }();
  // The static vector lives to the end of the program, so whatever the returned table refers to
  // stays valid on every call.
  return table;
}

}  // namespace velmora::shell
