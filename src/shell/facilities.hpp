#pragma once
// The shell's facility commands (`plugin:<facility>|<command>`) that exist in
// this build. A granted command of a facility that is not here answers "not found".

#include <string_view>

#include "app/config.hpp"
#include "commands/invocation.hpp"

namespace velmora::shell {

void run_facility(const app::AppContext& context, std::string_view command, const commands::json& args,
                  commands::Resolver& resolver);

}  // namespace velmora::shell
