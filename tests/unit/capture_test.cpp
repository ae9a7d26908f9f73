/*
 * Tests the quick-capture window, its global hotkey and accelerator parsing. They run against
 * FakeDesktop, an in-memory AppHandle that keeps windows and shortcut handlers in maps, logs each
 * window operation in order, and fails any operation named in `failing`. The QuickCapture fixture
 * installs the fake as the services' handle. It then runs commands from command_table through
 * run_command with a fresh Recorder, expecting exactly one answer by the time the call returns.
 * Pressing the hotkey calls the handler the install command registered, which is how the toggle is
 * reached.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/capture_cmd.hpp"
#include "commands/dispatcher.hpp"
#include "doubles.hpp"
#include "recorder.hpp"

namespace velmora::commands {
namespace {

using testing::Recorder;

/// Windows and shortcuts in memory, with failures on demand.
class FakeDesktop final : public app::AppHandle {
 public:
  struct Window {
    app::WindowConfig config;
    bool visible = false;
  };
  // std::less<> lets these maps be searched with a string_view without building a std::string.
  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, std::function<void(app::ShortcutState)>, std::less<>> shortcuts;
  std::optional<app::MonitorInfo> monitor;
  std::set<std::string> failing;  // operations that fail: create, show, hide, focus, register, unregister
  // Lets a failed create still leave a window behind, so the toggle's recovery path can be
  // reached.
  bool create_makes_window_anyway = false;
  std::vector<std::string> log;
  int registrations = 0;

  // Runs the task at once on the caller and reports the main thread. Code under test that posts
  // work therefore finishes before the call returns.
  void post_to_main(std::move_only_function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void request_exit(int) override {}

  bool has_window(std::string_view label) const override { return windows.contains(label); }
  std::expected<void, std::string> create_window(const app::WindowConfig& config) override {
    log.push_back("create");
    if (failing.contains("create")) {
      if (create_makes_window_anyway) windows.emplace(std::string(config.label), Window{config, false});
      return std::unexpected(std::string("no room"));
    }
    // A new window is visible only if its config asks for it.
    windows.emplace(std::string(config.label), Window{config, config.visible});
    return {};
  }
  std::expected<void, std::string> show_window(std::string_view label, bool) override {
    log.push_back("show");
    if (failing.contains("show")) return std::unexpected(std::string("display gone"));
    windows.find(label)->second.visible = true;
    return {};
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    log.push_back("hide");
    if (failing.contains("hide")) return std::unexpected(std::string("display gone"));
    windows.find(label)->second.visible = false;
    return {};
  }
  std::expected<void, std::string> focus_window(std::string_view) override {
    log.push_back("focus");
    if (failing.contains("focus")) return std::unexpected(std::string("focus refused"));
    return {};
  }
  std::optional<bool> window_visible(std::string_view label) const override {
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second.visible;
  }
  std::optional<app::MonitorInfo> primary_monitor() const override { return monitor; }

  bool shortcut_registered(std::string_view accelerator) const override { return shortcuts.contains(accelerator); }
  std::expected<void, std::string> register_shortcut(std::string_view accelerator,
                                                     std::function<void(app::ShortcutState)> handler) override {
    // A chosen failure wins over the duplicate check. Only successful registrations are counted.
    if (failing.contains("register")) return std::unexpected(std::string("alt+space is held by another program"));
    if (shortcuts.contains(accelerator)) return std::unexpected(std::string("already registered"));
    ++registrations;
    shortcuts.emplace(std::string(accelerator), std::move(handler));
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(std::string_view accelerator) override {
    if (failing.contains("unregister")) return std::unexpected(std::string("grab stuck"));
    shortcuts.erase(std::string(accelerator));
    return {};
  }

  // Calls the handler stored for "alt+space"; at() throws if the hotkey was never installed.
  void press() { shortcuts.at("alt+space")(app::ShortcutState::Pressed); }
};

class QuickCapture : public ::testing::Test {
 protected:
  // Both members are built before this body runs, so every command the fixture calls sees the fake
  // desktop.
  QuickCapture() { services.services->handle = desktop; }

  std::pair<bool, json> call(std::string_view name) {
    auto recorder = std::make_shared<Recorder>();
    const CommandSpec* spec = find_command(name, command_table());
    EXPECT_NE(spec, nullptr);
    EXPECT_EQ(spec->mode, Mode::Sync);
    // The call carries empty JSON arguments and comes from the "main" window, answering into this
    // call's own recorder.
    run_command(*spec, Call{json::object(), "main", recorder, nullptr, services.services.get()});
    EXPECT_EQ(recorder->count(), 1) << "a sync command answers before it returns";
    return {recorder->ok(), recorder->value()};
  }

  testing::TestServices services;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
};

TEST(QuickCapturePosition, CentredOnThePrimaryMonitor72PixelsBelowItsTop) {
  struct Case {
    const char* name;
    std::optional<app::MonitorInfo> monitor;
    double x, y;
  };
  // The position works in logical pixels. Row 1: 1920/1.5 = 1280 wide, (1280-560)/2 = 360, and y
  // is 0+72. Row 2: (400-560)/2 is negative and is held at 0. Row 3: origin 1920/2 = 960 and 200/2
  // = 100, width 2560/2 = 1280, so x = 960+360 and y = 100+72. Row 4: the clamp keeps the left
  // edge at 1000. With no monitor, x is a fixed 520.
  const Case cases[] = {
      {"1920 physical pixels at scale 1.5", app::MonitorInfo{0, 0, 1920, 1080, 1.5}, 360, 72},
      {"narrower than the window: never left of the edge", app::MonitorInfo{0, 0, 400, 300, 1.0}, 0, 72},
      {"a second monitor to the right and below", app::MonitorInfo{1920, 200, 2560, 1440, 2.0}, 960 + 360, 100 + 72},
      {"a narrow monitor keeps its own left edge", app::MonitorInfo{1000, 0, 400, 300, 1.0}, 1000, 72},
      {"scale 0 counts as 1", app::MonitorInfo{0, 0, 1280, 1024, 0.0}, 360, 72},
      {"no monitor information", std::nullopt, 520, 72},
  };
  for (const auto& c : cases) {
    auto at = quick_capture_position(c.monitor);
    EXPECT_DOUBLE_EQ(at.x, c.x) << c.name;
    EXPECT_DOUBLE_EQ(at.y, c.y) << c.name;
  }
}

TEST_F(QuickCapture, FirstPressCreatesTheWindowThenPressesToggleIt) {
  desktop->monitor = app::MonitorInfo{0, 0, 1920, 1080, 1.5};
  ASSERT_TRUE(call("capture_install_global_hotkey").first);

  // Only a press acts on the window.
  toggle_quick_capture(*desktop, app::ShortcutState::Released);
  EXPECT_TRUE(desktop->windows.empty()) << "a release does nothing";

  desktop->press();
  ASSERT_TRUE(desktop->windows.contains("quickcapture"));
  const auto& window = desktop->windows.at("quickcapture");
  EXPECT_EQ(window.config.url, "index.html?window=capture");
  EXPECT_EQ(window.config.title, "Velmora Quick Capture");
  EXPECT_EQ(window.config.width, 560);
  EXPECT_EQ(window.config.height, 420);
  EXPECT_EQ(window.config.x, 360);
  EXPECT_EQ(window.config.y, 72);
  EXPECT_FALSE(window.config.resizable);
  EXPECT_FALSE(window.config.decorations);
  EXPECT_TRUE(window.config.always_on_top);
  EXPECT_TRUE(window.config.skip_taskbar);
  EXPECT_FALSE(window.config.visible) << "made hidden, then shown";
  EXPECT_TRUE(window.visible);
  // The first press creates the window, then shows and focuses it, in that order.
  EXPECT_EQ(desktop->log, (std::vector<std::string>{"create", "show", "focus"}));

  desktop->press();
  EXPECT_FALSE(desktop->windows.at("quickcapture").visible);
  desktop->monitor = app::MonitorInfo{0, 0, 400, 300, 1};  // not looked at again
  // A press on a hidden existing window reuses it. There is no second "create", and the stored
  // config keeps its first position.
  desktop->press();
  EXPECT_TRUE(desktop->windows.at("quickcapture").visible);
  EXPECT_EQ(desktop->windows.at("quickcapture").config.x, 360);
  EXPECT_EQ(desktop->log, (std::vector<std::string>{"create", "show", "focus", "hide", "show", "focus"}));
}

TEST_F(QuickCapture, AWindowMadeMeanwhileIsUsedWhenCreatingFails) {
  desktop->failing = {"create"};
  desktop->create_makes_window_anyway = true;
  // The toggle goes on to show the window, even though creating it failed.
  toggle_quick_capture(*desktop, app::ShortcutState::Pressed);
  EXPECT_TRUE(desktop->windows.at("quickcapture").visible);
}

TEST_F(QuickCapture, ToggleFailuresOnlyReachStandardError) {
  struct Case {
    std::set<std::string> failing;
    bool existing_visible;  // a window exists before the press (visible or not)
    bool existing;
    const char* line;
  };
  // Each row reaches a different failing step. With no window, create or show fails. With a hidden
  // window, show succeeds and focus fails. With a visible window, the press tries to hide it. Each
  // message wraps the fake's error under one common prefix.
  const Case cases[] = {
      {{"create"}, false, false, "quick capture toggle failed: cannot create quick capture window: no room\n"},
      {{"show"}, false, false, "quick capture toggle failed: cannot show quick capture window: display gone\n"},
      {{"focus"}, false, true, "quick capture toggle failed: cannot focus quick capture window: focus refused\n"},
      {{"hide"}, true, true, "quick capture toggle failed: cannot hide quick capture window: display gone\n"},
  };
  for (const auto& c : cases) {
    desktop->windows.clear();
    // A default config is enough, since only the visibility decides which branch runs.
    if (c.existing) desktop->windows.emplace("quickcapture", FakeDesktop::Window{{}, c.existing_visible});
    desktop->failing = c.failing;
    ::testing::internal::CaptureStderr();
    toggle_quick_capture(*desktop, app::ShortcutState::Pressed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST_F(QuickCapture, InstallingTwiceLeavesOneRegistration) {
  // Installing again unregisters and registers once more. That gives two registrations but only
  // one stored shortcut.
  EXPECT_EQ(call("capture_install_global_hotkey"), std::make_pair(true, json{{"ok", true}}));
  EXPECT_EQ(call("capture_install_global_hotkey"), std::make_pair(true, json{{"ok", true}}));
  EXPECT_EQ(desktop->shortcuts.size(), 1u);
  EXPECT_EQ(desktop->registrations, 2);
}

TEST_F(QuickCapture, HotkeyFailuresAreInternalErrors) {
  struct Case {
    std::set<std::string> failing;
    bool registered_before;
    std::string message;
  };
  const Case cases[] = {
      {{"register"}, false, "cannot register quick capture hotkey: alt+space is held by another program"},
      {{"unregister"}, true, "cannot refresh quick capture hotkey: grab stuck"},
  };
  for (const auto& c : cases) {
    desktop->shortcuts.clear();
    desktop->failing.clear();
    // Installing first makes the second install take the unregister path, which is where the
    // "refresh" error comes from.
    if (c.registered_before) ASSERT_TRUE(call("capture_install_global_hotkey").first);
    desktop->failing = c.failing;
    auto [ok, value] = call("capture_install_global_hotkey");
    EXPECT_FALSE(ok);
    // Failures come back as a JSON error with kind "internal_error", the message and status 500.
    EXPECT_EQ(value, (json{{"kind", "internal_error"}, {"message", c.message}, {"status", 500}}));
  }
}

TEST_F(QuickCapture, CloseHidesTheWindowAndNeedsNone) {
  // With no window yet, closing still succeeds.
  EXPECT_EQ(call("capture_close"), std::make_pair(true, json{{"ok", true}}));
  EXPECT_TRUE(desktop->windows.empty()) << "closing creates nothing";

  ASSERT_TRUE(call("capture_install_global_hotkey").first);
  desktop->press();
  EXPECT_EQ(call("capture_close"), std::make_pair(true, json{{"ok", true}}));
  EXPECT_FALSE(desktop->windows.at("quickcapture").visible);

  desktop->failing = {"hide"};
  // Marking the window visible makes close actually try to hide it, so it hits the failing hide.
  desktop->windows.at("quickcapture").visible = true;
  auto [ok, value] = call("capture_close");
  EXPECT_FALSE(ok);
  EXPECT_EQ(value["message"], "cannot hide quick capture window: display gone");
  EXPECT_EQ(value["kind"], "internal_error");
}

// The rows show the parsing rules. Modifiers and keys are matched without regard to case, and
// CmdOrCtrl becomes Control. Key names are mapped, so Enter becomes Return and f12 becomes F12.
// Exactly one key must follow the modifiers. Unknown modifiers, keys beyond F24, and an empty text
// are refused.
TEST(Shortcut, AcceleratorTexts) {
  struct Case {
    const char* text;
    const char* grab;  // null: refused
  };
  const Case cases[] = {
      {"alt+space", "<Alt>space"},
      {"Alt+Space", "<Alt>space"},
      {"CmdOrCtrl+Shift+K", "<Shift><Control>k"},
      {"super+f12", "<Super>F12"},
      {"ctrl+alt+Enter", "<Control><Alt>Return"},
      {"space", "space"},
      {"", nullptr},
      {"alt+", nullptr},
      {"alt", nullptr},
      {"alt+space+x", nullptr},
      {"hyper+space", nullptr},
      {"alt+f25", nullptr},
      {"alt+spacebar", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_shortcut(c.text);
    if (c.grab == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
    } else {
      // error() is streamed only when the assertion fails, which is exactly when `parsed` holds an
      // error.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->grab_text, c.grab) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmora::commands
