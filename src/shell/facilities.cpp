#include "shell/facilities.hpp"

#include "commands/dispatcher.hpp"
#include "platform/platform.hpp"
#include "shell/acl.hpp"

namespace velmora::shell {

void run_facility(const app::AppContext& context, std::string_view command, const commands::json& args,
                  commands::Resolver& resolver) {
  if (command == "plugin:app|version") return resolver.resolve(std::string(context.version));
  if (command == "plugin:app|name") return resolver.resolve(std::string(context.product_name));
  if (command == "plugin:app|identifier") return resolver.resolve(std::string(context.identifier));
  if (command == "plugin:opener|open_url") {
    auto url = args.is_object() && args.contains("url") ? args["url"] : commands::json();
    if (!url.is_string()) {
      return resolver.reject(commands::missing_argument_text("open_url", "url"));
    }
    const auto& text = url.get_ref<const std::string&>();
    if (!opener_url_allowed(text)) return resolver.reject("Not allowed to open url " + text);
    auto opened = platform::open_url(text);
    if (!opened) return resolver.reject(opened.error());
    return resolver.resolve(nullptr);
  }
  resolver.reject(commands::not_found_text(command));
}

}  // namespace velmora::shell
