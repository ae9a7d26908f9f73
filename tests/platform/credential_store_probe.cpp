// A helper for the credential store tests that need a session bus other than
// their own (none at all, or one whose Secret Service never answers):
//
//   credential-store-probe [--limit-ms N] get ENTRY
//   credential-store-probe [--limit-ms N] set ENTRY VALUE
//   credential-store-probe [--limit-ms N] remove ENTRY
//     one line: "absent", "value <text>", "ok" or "error <kind> <text>"
//   credential-store-probe hold-name NAME
//     owns NAME on the session bus, prints "owned", then stops itself
//     (SIGSTOP): calls to NAME are queued and never answered.

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/secret_service_store.hpp"
#include "platform/seams.hpp"

namespace {

using velmora::platform::CredentialStoreError;

const char* kind_name(CredentialStoreError::Kind kind) {
  switch (kind) {
    case CredentialStoreError::Kind::Unavailable: return "Unavailable";
    case CredentialStoreError::Kind::Failure: return "Failure";
    case CredentialStoreError::Kind::BadEncoding: return "BadEncoding";
    case CredentialStoreError::Kind::TooLong: return "TooLong";
    case CredentialStoreError::Kind::Invalid: return "Invalid";
  }
  return "?";
}

int print_error(const CredentialStoreError& e) {
  std::printf("error %s %s\n", kind_name(e.kind), e.text.c_str());
  return 0;
}

int hold_name(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no bus: %s\n", error->message);
    return 1;
  }
  constexpr guint32 kDoNotQueue = 4;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "RequestName: %s\n", error->message);
    return 1;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  if (result != 1) {
    std::fprintf(stderr, "RequestName answered %u\n", result);
    return 1;
  }
  std::printf("owned\n");
  std::fflush(stdout);
  raise(SIGSTOP);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (argc == 3 && std::string_view(argv[1]) == "hold-name") return hold_name(argv[2]);
  std::chrono::milliseconds limit{10'000};
  if (i + 1 < argc && std::string_view(argv[i]) == "--limit-ms") {
    limit = std::chrono::milliseconds(std::stoi(argv[i + 1]));
    i += 2;
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: credential-store-probe [--limit-ms N] get|set|remove ENTRY [VALUE]\n");
    return 2;
  }
  std::string_view op = argv[i];
  const char* entry = argv[i + 1];
  auto store = velmora::platform::make_secret_service_store("velmora-desktop", limit);
  if (op == "get") {
    auto r = store->get(entry);
    if (!r) return print_error(r.error());
    if (!*r) {
      std::printf("absent\n");
    } else {
      std::printf("value %.*s\n", static_cast<int>((*r)->size()), (*r)->view().data());
    }
    return 0;
  }
  if (op == "set" && i + 2 < argc) {
    auto r = store->set(entry, velmora::util::Secret(std::string_view(argv[i + 2])));
    if (!r) return print_error(r.error());
    std::printf("ok\n");
    return 0;
  }
  if (op == "remove") {
    auto r = store->remove(entry);
    if (!r) return print_error(r.error());
    std::printf("ok\n");
    return 0;
  }
  std::fprintf(stderr, "unknown operation\n");
  return 2;
}
