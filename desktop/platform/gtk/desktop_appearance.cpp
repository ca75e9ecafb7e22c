#include "platform/gtk/desktop_appearance.h"

#include "platform/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

namespace tessarine::gtk {

namespace {

constexpr const char* k_portal = "org.freedesktop.portal.Desktop";
constexpr const char* k_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_settings = "org.freedesktop.portal.Settings";
constexpr const char* k_namespace = "org.freedesktop.appearance";
constexpr const char* k_key = "color-scheme";
constexpr int k_call_timeout_ms = 5000;

struct Appearance {
    // The user's own toolkit setting, before the portal said anything.
    std::optional<bool> before;
    // A change has come: an answer to the first read, older, no longer counts.
    bool changed = false;
};

Appearance& appearance()
{
    static Appearance instance;
    return instance;
}

// The portal wraps the value once (ReadOne, SettingChanged) or twice (Read).
std::optional<std::uint32_t> scheme_number(GVariant* value)
{
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<std::uint32_t> number;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        number = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return number;
}

void apply(GVariant* value)
{
    auto number = scheme_number(value);
    GtkSettings* settings = gtk_settings_get_default();
    if (!number || !settings)
        return;
    auto& state = appearance();
    if (!state.before) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        state.before = dark;
    }
    g_object_set(settings, "gtk-application-prefer-dark-theme", prefers_dark(color_scheme_from_portal(*number), *state.before) ? TRUE : FALSE,
        nullptr);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_str_equal(space, k_namespace) && g_str_equal(key, k_key)) {
        appearance().changed = true;
        apply(value);
    }
    g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer)
{
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply)
        return;
    if (!appearance().changed) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        apply(value);
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer)
{
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    // Subscribed before the first read, so no change falls between the two.
    // The bus is kept for the whole process, and the subscription points at
    // nothing, so neither is ever removed.
    g_dbus_connection_signal_subscribe(bus, k_portal, k_settings, "SettingChanged", k_path, k_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
        on_setting_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, k_portal, k_path, k_settings, "Read", g_variant_new("(ss)", k_namespace, k_key),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, on_read, nullptr);
}

} // namespace

void follow_desktop_appearance()
{
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

} // namespace tessarine::gtk
