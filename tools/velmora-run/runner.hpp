#pragma once
// The headless command runner: the program's start-up and dispatcher without
// a window, driven by JSON lines.

#include <cstdio>
#include <istream>

#include "app/services.hpp"
#include "commands/dispatcher.hpp"

namespace velmora::runner {

/// Reads request lines {"id":…,"cmd":"…","args":{…}} from `in` until it ends
/// and every call has answered, writing one line per event to `out`:
/// {"id":…,"channel":<message>} for each channel message, then
/// {"id":…,"ok":<reply>} or {"id":…,"err":<rejection>}. `extra` adds commands
/// (developer probes). Returns the exit status; after an exit request the
/// process ends with its code once the calls in flight have answered.
int run(std::istream& in, std::FILE* out, commands::CommandTable extra = {}, const app::StartupOptions& options = {});

}  // namespace velmora::runner
