#include "commands/node_commands.hpp"

#include <array>

#include "app/config.hpp"
#include "node_sidecar/ollama.hpp"
#include "node_sidecar/settings.hpp"
#include "platform/platform.hpp"

namespace velmora::commands {
namespace {

/// The settings file in this user's data folder for the program.
std::filesystem::path settings_file() {
  return node_sidecar::node_config_path(platform::app_data_dir(app::kIdentifier));
}

/// Replies the stored settings with their members sorted, or null without a file.
void node_config_get(Invocation& inv) {
  auto stored = node_sidecar::load_node_config(settings_file());
  if (!stored) return inv.reject(stored.error());
  inv.resolve(std::move(*stored));
}

/// Stores any JSON value as the settings; replies null.
void node_config_save(Invocation& inv) {
  auto config = inv.required<json>("config");
  if (!config) return inv.reject(config.error());
  if (auto saved = node_sidecar::save_node_config(settings_file(), *config); !saved) return inv.reject(saved.error());
  inv.resolve(nullptr);
}

/// Replies the `OllamaProbe` of `<ollamaUrl>/api/version`.
void ollama_preflight(Invocation& inv) {
  auto url = inv.required<std::string>("ollamaUrl");
  if (!url) return inv.reject(url.error());
  inv.resolve(node_sidecar::to_json(node_sidecar::ollama_version(*url)));
}

/// Replies {models: [names]}; empty whenever Ollama cannot tell.
void ollama_models(Invocation& inv) {
  auto url = inv.required<std::string>("ollamaUrl");
  if (!url) return inv.reject(url.error());
  json reply = json::object();
  reply["models"] = node_sidecar::ollama_model_names(*url);
  inv.resolve(std::move(reply));
}

constexpr std::array kNodeCommands{
    CommandSpec{"node_config_get", Mode::Sync, &node_config_get},
    CommandSpec{"node_config_save", Mode::Sync, &node_config_save},
    CommandSpec{"ollama_preflight", Mode::Async, &ollama_preflight},
    CommandSpec{"ollama_models", Mode::Async, &ollama_models},
};

}  // namespace

CommandTable node_commands() { return kNodeCommands; }

}  // namespace velmora::commands
