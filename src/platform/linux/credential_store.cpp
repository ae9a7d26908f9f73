// The credential store over the Secret Service (gnome-keyring, KeePassXC, …)
// through libsecret. An entry is the item whose attributes `service` and
// `username` equal the service name and the entry name. Lookups and deletes
// match on those two alone (the schema is marked not to match its own name)
// and writes put exactly those two on the item, so an item that another tool
// wrote with the same attributes (`secret-tool store … service S username E`)
// is the same entry, read, replaced and deleted alike.
//
// Calls come from many worker threads at once. Each call runs libsecret's
// asynchronous form to its end on a main context private to the calling
// thread, which is what libsecret's own _sync calls do, with one addition: a
// time limit. The Secret Service can make a call wait without end (a locked
// or missing keyring asks for a password in a dialog that nobody may answer),
// so a timeout source on the same private context cancels the call, and a
// call that still has not finished a little later is abandoned. Cancelling on
// the calling thread matters: libsecret answers a cancel by dismissing the
// open prompt with another D-Bus call, whose reply arrives on the
// thread-default context of the thread that cancelled.

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/credential_limits.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/seams.hpp"

namespace velmora::platform {
namespace {

using Kind = CredentialStoreError::Kind;

constexpr std::chrono::milliseconds kDefaultTimeLimit{10'000};
/// How long a cancelled call may take to wind down before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{2'000};

/// For lookups and deletes; writes go without it (see set).
const SecretSchema kSchema = {
    "ai.velmora.desktop.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct FreeError {
  void operator()(GError* e) const { g_error_free(e); }
};
struct UnrefObject {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct UnrefTable {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct UnrefValue {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct UnrefContext {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct UnrefSource {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};
using ErrorPtr = std::unique_ptr<GError, FreeError>;
using TablePtr = std::unique_ptr<GHashTable, UnrefTable>;
using ValuePtr = std::unique_ptr<SecretValue, UnrefValue>;
using ContextPtr = std::unique_ptr<GMainContext, UnrefContext>;
using SourcePtr = std::unique_ptr<GSource, UnrefSource>;
using CancellablePtr = std::unique_ptr<GCancellable, UnrefObject>;
using ResultPtr = std::unique_ptr<GAsyncResult, UnrefObject>;

/// What a call's completion callback fills in. Shared with the callback, so
/// that a call abandoned before its callback runs leaves nothing dangling.
struct Completion {
  ResultPtr result;
};

/// One libsecret call on a private main context, bounded in time.
class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds limit)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), completion_(std::make_shared<Completion>()) {
    g_main_context_push_thread_default(context_.get());
    timer_.reset(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(timer_.get(), &BoundedCall::on_time_limit, this, nullptr);
    g_source_attach(timer_.get(), context_.get());
  }

  ~BoundedCall() {
    timer_.reset();
    grace_.reset();
    // Let libsecret release what it has queued on this context before the
    // context goes; libsecret's own _sync calls end the same way.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  GAsyncReadyCallback callback() const { return &BoundedCall::on_done; }
  /// The callback's user data; owned by the callback from here on.
  gpointer user_data() const { return new std::shared_ptr<Completion>(completion_); }

  /// The call's result, or nullptr when it was abandoned.
  GAsyncResult* wait() {
    while (!completion_->result && !abandoned_) g_main_context_iteration(context_.get(), TRUE);
    return completion_->result.get();
  }

  bool timed_out() const { return timed_out_; }

 private:
  static void on_done(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Completion>> completion(static_cast<std::shared_ptr<Completion>*>(data));
    (*completion)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }

  static gboolean on_time_limit(gpointer data) {
    auto* self = static_cast<BoundedCall*>(data);
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_.get());
    // In case the call does not wind down after the cancel.
    self->grace_.reset(g_timeout_source_new(static_cast<guint>(kCancelGrace.count())));
    g_source_set_callback(self->grace_.get(), &BoundedCall::on_grace_over, self, nullptr);
    g_source_attach(self->grace_.get(), self->context_.get());
    return G_SOURCE_REMOVE;
  }

  static gboolean on_grace_over(gpointer data) {
    static_cast<BoundedCall*>(data)->abandoned_ = true;
    return G_SOURCE_REMOVE;
  }

  ContextPtr context_;
  CancellablePtr cancellable_;
  SourcePtr timer_;
  SourcePtr grace_;
  std::shared_ptr<Completion> completion_;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

/// Failures that mean "the store cannot be reached", as opposed to a store
/// that answered with an error.
bool means_unreachable(const GError* error) {
  // Connecting to the bus, a closed connection, a cancelled call.
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_ADDRESS_IN_USE:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    // No default keyring and no way to create one (no prompter).
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

CredentialStoreError translate(ErrorPtr error, const BoundedCall& call, std::chrono::milliseconds limit) {
  if (call.timed_out() && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return {Kind::Unavailable,
            "Couldn't access platform secure storage: no answer from the Secret Service within " + limit_text(limit)};
  }
  // Remote errors arrive as "GDBus.Error:org.freedesktop.…: text"; keep the text.
  g_dbus_error_strip_remote_error(error.get());
  std::string message = error->message ? error->message : "unknown error";
  if (means_unreachable(error.get())) return {Kind::Unavailable, "Couldn't access platform secure storage: " + message};
  return {Kind::Failure, "Platform secure storage failure: " + message};
}

CredentialStoreError abandoned(std::chrono::milliseconds limit) {
  return {Kind::Unavailable,
          "Couldn't access platform secure storage: no answer from the Secret Service within " + limit_text(limit)};
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::chrono::milliseconds limit) : service_(std::move(service)), limit_(limit) {}

  std::expected<std::optional<util::Secret>, CredentialStoreError> get(std::string_view entry) override {
    if (auto error = check_entry_name(entry)) return std::unexpected(std::move(*error));
    std::string name(entry);
    TablePtr attributes = attributes_for(name);
    BoundedCall call(limit_);
    secret_password_lookupv(&kSchema, attributes.get(), call.cancellable(), call.callback(), call.user_data());
    GAsyncResult* result = call.wait();
    if (!result) return std::unexpected(abandoned(limit_));
    GError* raw = nullptr;
    // The binary form hands back the stored bytes whatever their content
    // type, so text stored by other tools is judged here, not dropped.
    ValuePtr value(secret_password_lookup_binary_finish(result, &raw));
    if (raw) return std::unexpected(translate(ErrorPtr(raw), call, limit_));
    if (!value) return std::optional<util::Secret>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string_view bytes(data, length);
    std::optional<util::Secret> secret;
    if (is_utf8(bytes)) secret.emplace(bytes);
    // We hold the only reference to libsecret's copy: wipe it ourselves
    // rather than rely on how its allocator releases it.
    if (length > 0) explicit_bzero(const_cast<gchar*>(data), length);
    if (!secret) return std::unexpected(CredentialStoreError{Kind::BadEncoding, "Data is not UTF-8 encoded"});
    return secret;
  }

  std::expected<void, CredentialStoreError> set(std::string_view entry, const util::Secret& text) override {
    if (auto error = check_entry_name(entry)) return std::unexpected(std::move(*error));
    if (auto error = check_entry_text(text.view())) return std::unexpected(std::move(*error));
    std::string name(entry);
    TablePtr attributes = attributes_for(name);
    // libsecret copies the bytes into its non-pageable memory, which it wipes on release.
    ValuePtr value(secret_value_new(text.view().data(), static_cast<gssize>(text.size()), "text/plain"));
    std::string label = name + " (" + service_ + ")";
    BoundedCall call(limit_);
    // Written without a schema, so the item carries exactly the two
    // attributes. The Secret Service replaces an item only when all the new
    // attributes are on it: with libsecret's schema-name attribute added, a
    // write would land beside an item that secret-tool wrote instead of
    // replacing it, and a lookup would return either of the two.
    secret_service_store(nullptr, nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                         call.cancellable(), call.callback(), call.user_data());
    GAsyncResult* result = call.wait();
    if (!result) return std::unexpected(abandoned(limit_));
    GError* raw = nullptr;
    if (!secret_service_store_finish(nullptr, result, &raw) || raw) {
      if (!raw) return std::unexpected(CredentialStoreError{Kind::Failure, "Platform secure storage failure: not stored"});
      return std::unexpected(translate(ErrorPtr(raw), call, limit_));
    }
    return {};
  }

  std::expected<void, CredentialStoreError> remove(std::string_view entry) override {
    if (auto error = check_entry_name(entry)) return std::unexpected(std::move(*error));
    std::string name(entry);
    TablePtr attributes = attributes_for(name);
    BoundedCall call(limit_);
    secret_password_clearv(&kSchema, attributes.get(), call.cancellable(), call.callback(), call.user_data());
    GAsyncResult* result = call.wait();
    if (!result) return std::unexpected(abandoned(limit_));
    GError* raw = nullptr;
    // FALSE without an error: there was nothing to delete, which counts as deleted.
    secret_password_clear_finish(result, &raw);
    if (raw) return std::unexpected(translate(ErrorPtr(raw), call, limit_));
    return {};
  }

 private:
  TablePtr attributes_for(const std::string& entry) const {
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service_.c_str()));
    g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(entry.c_str()));
    return table;
  }

  std::string service_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service, std::chrono::milliseconds time_limit) {
  return std::make_shared<SecretServiceStore>(std::move(service), time_limit);
}

std::shared_ptr<CredentialStore> make_credential_store(std::string service) {
  return make_secret_service_store(std::move(service), kDefaultTimeLimit);
}

}  // namespace velmora::platform
