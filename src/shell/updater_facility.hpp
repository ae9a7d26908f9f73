#pragma once
// The updater and process facility commands of the console's update prompt:
// `plugin:updater|check`, `plugin:updater|download_and_install` and
// `plugin:process|restart`. Their rejections are plain texts.

#include "commands/dispatcher.hpp"
#include "commands/invocation.hpp"

namespace velmora::shell {

/// null when no newer release is offered, else the offer's metadata with the
/// resource id (`rid`) under which it is held for the install.
void facility_updater_check(commands::Invocation& inv);
/// Downloads, verifies and installs the offer held under `rid`, sending the
/// download's events into the channel `onEvent`; null once installed.
void facility_updater_download_and_install(commands::Invocation& inv);
/// Ends the program through its exit events and starts it anew.
void process_restart(commands::Invocation& inv);

/// Their rows.
commands::CommandTable updater_facilities();

}  // namespace velmora::shell
