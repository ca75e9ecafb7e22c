// A stand-in for the desktop's settings portal, for tests, on the session
// bus that DBUS_SESSION_BUS_ADDRESS names (a private one, such as
// fake_desktop_bus's):
//
//     fake_settings_portal <dir> <color-scheme>    answers with that number
//     fake_settings_portal <dir> --silent          takes the calls, never answers
//
// Owns org.freedesktop.portal.Desktop and serves
// org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop: Read
// (the value wrapped twice, as portals before version 2 do), ReadOne and
// ReadAll for org.freedesktop.appearance color-scheme. Appends each call's
// method name to <dir>/calls.log and writes <dir>/ready once the name is
// owned. SIGUSR1 reads a new number from <dir>/color-scheme, takes it and
// emits SettingChanged. SIGTERM ends it.

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* k_name = "org.freedesktop.portal.Desktop";
constexpr const char* k_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_interface = "org.freedesktop.portal.Settings";
// GDBus checks incoming calls against this description before on_call runs: an unknown method, or
// arguments of the wrong types, get an error reply from the library. That is why on_call can
// unpack its parameters without checking their types, and why a change to a signature here must be
// matched there.
constexpr const char* k_interface_xml = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="ReadAll">
      <arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The state shared by the callbacks. main keeps the one instance on its stack and passes its
// address as user data; the callbacks run from the main loop on main's thread, so the fields need
// no lock.
struct Portal {
    std::string directory;
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    bool silent = false;
    guint32 scheme = 0;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* portal = static_cast<Portal*>(data);
    // Logged before the silent check, so that held calls are recorded too. The temporary stream
    // closes at the end of the statement, so the line is in the file before any reply is sent.
    std::ofstream(portal->directory + "/calls.log", std::ios::app) << method << "\n";
    if (portal->silent) {
        // Held, never answered: the caller's own timeout is all it gets.
        g_object_ref(invocation);
        return;
    }
    // Handled before the unpacking below because its argument is an array of strings, not a pair.
    // The array is not consulted: the reply is the same whatever namespaces are asked for.
    if (g_str_equal(method, "ReadAll")) {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        // Two levels are open at once, the outer dictionary entry and its inner dictionary, and
        // they close in reverse order. With scheme 1 the result is {'org.freedesktop.appearance':
        // {'color-scheme': <uint32 1>}}.
        g_variant_builder_open(&all, G_VARIANT_TYPE("{sa{sv}}"));
        g_variant_builder_add(&all, "s", "org.freedesktop.appearance");
        g_variant_builder_open(&all, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&all, "{sv}", "color-scheme", g_variant_new_uint32(portal->scheme));
        g_variant_builder_close(&all);
        g_variant_builder_close(&all);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
        return;
    }
    const char* space = nullptr;
    const char* key = nullptr;
    // The & forms borrow the strings from the parameters, so there is nothing to free.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (!g_str_equal(space, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_new_uint32(portal->scheme);
    // The "(v)" below adds one variant layer to either reply. With scheme 1, ReadOne returns
    // (<uint32 1>) and Read returns (<<uint32 1>>).
    if (g_str_equal(method, "Read"))
        value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer)
{
    // The interface declares a single property, so the name needs no check; the value must be a
    // uint32 to match its declared type "u".
    return g_variant_new_uint32(1);
}

void on_name_acquired(GDBusConnection*, const char*, gpointer data)
{
    auto* portal = static_cast<Portal*>(data);
    std::ofstream(portal->directory + "/ready") << "ready\n";
}

// Runs when another process already holds the name, as own_name is asked for without the replace
// flag. Leaving the loop ends the program instead of letting it wait for calls that go elsewhere.
void on_name_lost(GDBusConnection*, const char*, gpointer data)
{
    std::fprintf(stderr, "could not own %s\n", k_name);
    g_main_loop_quit(static_cast<Portal*>(data)->loop);
}

gboolean on_change(gpointer data)
{
    auto* portal = static_cast<Portal*>(data);
    std::ifstream file(portal->directory + "/color-scheme");
    unsigned long scheme = 0;
    // A missing file or one without a leading number leaves the scheme as it was and sends no
    // signal. The source stays installed, so the next SIGUSR1 tries again.
    if (!(file >> scheme))
        return G_SOURCE_CONTINUE;
    portal->scheme = static_cast<guint32>(scheme);
    g_dbus_connection_emit_signal(portal->bus, nullptr, k_path, k_interface, "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(portal->scheme)), nullptr);
    // Emitting only queues the message. The flush waits for it to be written out, so the log line
    // below follows the sending.
    g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
    std::ofstream(portal->directory + "/calls.log", std::ios::app) << "SettingChanged " << portal->scheme << "\n";
    return G_SOURCE_CONTINUE;
}

gboolean on_quit(gpointer data)
{
    g_main_loop_quit(static_cast<Portal*>(data)->loop);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_settings_portal <dir> <color-scheme>|--silent\n");
        return 2;
    }
    Portal portal;
    portal.directory = argv[1];
    // Only on_call looks at this flag: SIGUSR1 still emits SettingChanged in silent mode.
    portal.silent = std::string(argv[2]) == "--silent";
    if (!portal.silent)
        portal.scheme = static_cast<guint32>(std::stoul(argv[2]));
    portal.loop = g_main_loop_new(nullptr, FALSE);

    GError* error = nullptr;
    portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!portal.bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable { on_call, on_get_property, nullptr, {} };
    // Registered before the name is requested, so a client that finds the name owned also finds
    // the object.
    g_dbus_connection_register_object(portal.bus, k_path, node->interfaces[0], &vtable, &portal, nullptr, nullptr);
    g_bus_own_name_on_connection(portal.bus, k_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, on_name_lost, &portal, nullptr);

    // Until these are installed, the signals would end the process by default. The name callbacks
    // run only inside the loop started below, so once the ready file exists SIGUSR1 can be sent.
    g_unix_signal_add(SIGUSR1, on_change, &portal);
    g_unix_signal_add(SIGTERM, on_quit, &portal);
    g_unix_signal_add(SIGINT, on_quit, &portal);
    g_main_loop_run(portal.loop);

    g_dbus_node_info_unref(node);
    g_object_unref(portal.bus);
    return 0;
}
