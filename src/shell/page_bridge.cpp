// The page bridge: a page's message becomes one invocation of a program
// command or a facility, its answer goes back to the page's promise, and
// channel deliveries are pushed into the page's channel registry, both
// through the window's outbox (outbox.hpp).

#include <atomic>
#include <string>

#include "shell/acl.hpp"
#include "shell/facilities.hpp"
#include "shell/shell_impl.hpp"
#include "util/json.hpp"
#include "util/secret.hpp"

namespace velmora::shell {
namespace {

using commands::json;

/// Carries one answer back to the page's promise as the JSON text of
/// {"ok": reply} or {"err": rejection}, through the page's outbox, so the
/// channel deliveries sent before it reach the page first.
class PageResolver final : public commands::Resolver {
 public:
  PageResolver(std::shared_ptr<MainQueue> main, std::shared_ptr<PageOutbox> outbox, WebKitScriptMessageReply* reply,
               JSCContext* context)
      : main_(std::move(main)),
        outbox_(std::move(outbox)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageResolver() override {
    // A call is always answered, so the page's promise never hangs.
    if (!answered_) answer("err", json("the call ended without a reply"));
    main_->post([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void resolve(json reply) override { answer("ok", std::move(reply)); }
  void reject(json error) override { answer("err", std::move(error)); }

 private:
  void answer(const char* key, json value) {
    if (answered_.exchange(true)) return;
    json envelope = json::object();
    envelope[key] = std::move(value);
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    outbox_->reply([reply, context, text = util::json_text(envelope)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  std::shared_ptr<MainQueue> main_;
  std::shared_ptr<PageOutbox> outbox_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

/// Hands channel deliveries to the page's outbox, which pushes them into the
/// page's channel registry a batch per main-loop turn.
class PageChannelSink final : public commands::ChannelSink {
 public:
  explicit PageChannelSink(std::shared_ptr<PageOutbox> outbox) : outbox_(std::move(outbox)) {}

  void push(std::uint32_t channel_id, json delivery) override { outbox_->push(channel_id, delivery); }

 private:
  std::shared_ptr<PageOutbox> outbox_;
};

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const json& envelope) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), util::json_text(envelope).c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

json error_envelope(std::string text) {
  json envelope = json::object();
  envelope["err"] = std::move(text);
  return envelope;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  if (!runtime::guarded("ipc message", [&] { rec->impl->handle_message(*rec, value, reply); })) {
    reply_now(reply, value, error_envelope("the call could not be handled"));
  }
  return TRUE;
}

void Shell::Impl::handle_message(WindowRec& rec, JSCValue* value, WebKitScriptMessageReply* reply) {
  // A message can carry a secret (an imported key, a token): once parsed, our
  // copies of its text are wiped; its arguments move on without a copy.
  util::Secret text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = util::Secret(std::string_view(raw));
    explicit_bzero(raw, text.size());
    g_free(raw);
  }
  auto parsed = util::parse_json(text.view());
  text = util::Secret();
  if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    reply_now(reply, value, error_envelope(parsed ? "malformed invoke message" : "malformed invoke message: " + parsed.error()));
    return;
  }
  json& message = *parsed;
  std::string command = message["cmd"].get<std::string>();
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  if (args.is_null()) args = json::object();

  // Only our own pages may call the native side. A facility call from any
  // other page is refused as the ACL refuses it; a program command with a
  // text of its own.
  const char* page = rec.view != nullptr ? webkit_web_view_get_uri(rec.view) : nullptr;
  if (page == nullptr || !is_app_page(page)) {
    std::string refusal =
        command.starts_with("plugin:") ? acl_refusal_text(command) : "Command " + command + " not allowed from this page";
    reply_now(reply, value, error_envelope(std::move(refusal)));
    return;
  }

  auto resolver = std::make_shared<PageResolver>(main, rec.outbox, reply, jsc_value_get_context(value));
  commands::Call call{std::move(args), rec.label, resolver, std::make_shared<PageChannelSink>(rec.outbox), services};
  switch (check_invocation(command, rec.label, context->granted_commands)) {
    case Verdict::Refused:
      resolver->reject(acl_refusal_text(command));
      return;
    case Verdict::Allowed:
      if (const auto* spec = commands::find_command(command, facility_table())) {
        commands::run_command(*spec, std::move(call));
      } else {
        resolver->reject(commands::not_found_text(command));
      }
      return;
    case Verdict::ProgramCommand:
      if (!commands::dispatch_command(command, std::move(call), config.extra_commands)) {
        resolver->reject(commands::not_found_text(command));
      }
      return;
  }
}

}  // namespace velmora::shell
