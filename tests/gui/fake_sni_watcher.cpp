// A tray host's watcher on the session bus (org.kde.StatusNotifierWatcher):
// it takes the name, accepts item registrations and prints one line per item,
// "ITEM <bus name> <object path>", then keeps running until killed.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Stands in for a tray host's watcher on the session bus. main parses the interface XML, asks for
// the watcher's well-known name and runs the main loop until killed. When the connection arrives,
// on_bus serves the interface at /StatusNotifierWatcher, on_name prints WATCHING once the name is
// owned, and on_lost exits. The parsed node info is the user data for these callbacks and is never
// freed.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // "&s" borrows the text from parameters, so it is used only within this call.
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (the sender is the bus name) or its bus name.
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    // For example, "/org/x/Item" sent by ":1.5" prints "ITEM :1.5 /org/x/Item", while "org.x.Item"
    // prints "ITEM org.x.Item /StatusNotifierItem".
    std::string name = service[0] == '/' ? sender : service;
    std::printf("ITEM %s %s\n", name.c_str(), path.c_str());
    std::fflush(stdout);
  }
  // Every method call, host registration included, gets an empty reply, and no signal is emitted.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  std::string name(property);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // RegisteredStatusNotifierItems reads as an empty list even after items have registered.
  return g_variant_new_strv(nullptr, 0);
}

// There is no set handler because every property is read-only.
const GDBusInterfaceVTable kVtable{on_call, on_get, nullptr, {}};

void on_bus(GDBusConnection* connection, const char*, gpointer data) {
  auto* info = static_cast<GDBusNodeInfo*>(data);
  // The XML declares one interface, so index 0 is the watcher's.
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0], &kVtable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("WATCHING\n");
  std::fflush(stdout);
}

// Called when the name cannot be owned or is lost later.
void on_lost(GDBusConnection*, const char*, gpointer) {
  std::fprintf(stderr, "the watcher name is taken\n");
  std::exit(1);
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, info, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
