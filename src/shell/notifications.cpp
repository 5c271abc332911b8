#include "shell/notifications.h"

#include <gio/gio.h>

#include "shell/shell.h"

namespace norv {

void show_notification(const std::string& title, const std::string& body) {
  // The bus connection is shared and thread-safe; the call is sent without waiting.
  Shell& registry = shell();
  std::call_once(registry.bus_once, [&registry] {
    registry.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  });
  GDBusConnection* bus = registry.bus;
  if (!bus) return;
  const std::string& app_name = shell().hooks.product_name;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // No desktop-entry hint: the client installs no desktop file for a server to find.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace norv
