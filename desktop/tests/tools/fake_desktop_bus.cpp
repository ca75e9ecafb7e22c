// A private session bus with a stand-in notification service, for tests:
//
//     fake_desktop_bus <dir> [--body-markup]
//
// starts its own dbus-daemon, owns org.freedesktop.Notifications there,
// appends every Notify call to <dir>/notices.log as one JSON object a line
// (id, app, summary, body, actions), and writes the bus address to
// <dir>/address once the name is owned. SIGUSR1 sends ActionInvoked for the
// latest notice's last action, as a click on its button would; SIGUSR2
// closes the latest notice as the user's dismissing it would
// (NotificationClosed, reason 2). Every CloseNotification call appends the
// id it names to <dir>/withdrawn.log, one a line, and closes that notice
// (NotificationClosed, reason 3), as a desktop's service does. SIGHUP
// restarts the service: the name is given up and owned again, and ids
// start again at 1; <dir>/owned.log gets a line each time the name is owned. With
// --body-markup it announces that capability, as most desktops' services
// do (they then read a body as markup).
// SIGTERM ends it and its daemon.

#include <gio/gio.h>
#include <glib-unix.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* k_name = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_interface_xml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

struct Server {
    std::string directory;
    GDBusConnection* bus = nullptr;
    guint32 last_id = 0;
    std::string last_action;
    GMainLoop* loop = nullptr;
    bool body_markup = false;
    guint owner = 0;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* server = static_cast<Server*>(data);
    if (g_str_equal(method, "Notify")) {
        const char* app = nullptr;
        guint32 replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        nlohmann::json entry { { "id", ++server->last_id }, { "app", app }, { "summary", summary }, { "body", body } };
        entry["actions"] = nlohmann::json::array();
        for (const char* action = nullptr; g_variant_iter_next(actions, "&s", &action);)
            entry["actions"].push_back(action);
        g_variant_iter_free(actions);
        // Actions come as key, label pairs.
        std::size_t count = entry["actions"].size();
        server->last_action = count >= 2 ? entry["actions"][count - 2].get<std::string>() : "";
        g_variant_unref(hints);
        std::ofstream(server->directory + "/notices.log", std::ios::app) << entry.dump() << "\n";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server->last_id));
    } else if (g_str_equal(method, "CloseNotification")) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        std::ofstream(server->directory + "/withdrawn.log", std::ios::app) << id << "\n";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(server->bus, nullptr, k_path, k_name, "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else if (g_str_equal(method, "GetCapabilities")) {
        const char* capabilities[] = { "actions", "body", server->body_markup ? "body-markup" : nullptr, nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_str_equal(method, "GetServerInformation")) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tessarine-tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

void on_name_acquired(GDBusConnection*, const char*, gpointer data)
{
    auto* server = static_cast<Server*>(data);
    std::string path = server->directory + "/address";
    std::ofstream(path + ".part") << g_getenv("DBUS_SESSION_BUS_ADDRESS");
    std::rename((path + ".part").c_str(), path.c_str());
    std::ofstream(server->directory + "/owned.log", std::ios::app) << "owned\n";
}

void own_name(Server& server)
{
    server.owner = g_bus_own_name_on_connection(server.bus, k_name, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, nullptr, &server, nullptr);
}

gboolean on_restart(gpointer data)
{
    auto* server = static_cast<Server*>(data);
    g_bus_unown_name(server->owner);
    server->last_id = 0;
    server->last_action.clear();
    own_name(*server);
    return G_SOURCE_CONTINUE;
}

gboolean on_invoke(gpointer data)
{
    auto* server = static_cast<Server*>(data);
    if (server->last_id && !server->last_action.empty())
        g_dbus_connection_emit_signal(server->bus, nullptr, k_path, k_name, "ActionInvoked",
            g_variant_new("(us)", server->last_id, server->last_action.c_str()), nullptr);
    return G_SOURCE_CONTINUE;
}

gboolean on_dismiss(gpointer data)
{
    auto* server = static_cast<Server*>(data);
    if (server->last_id)
        g_dbus_connection_emit_signal(server->bus, nullptr, k_path, k_name, "NotificationClosed",
            g_variant_new("(uu)", server->last_id, 2u), nullptr);
    return G_SOURCE_CONTINUE;
}

gboolean on_quit(gpointer data)
{
    g_main_loop_quit(static_cast<Server*>(data)->loop);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--body-markup")) {
        std::fprintf(stderr, "usage: fake_desktop_bus <dir> [--body-markup]\n");
        return 2;
    }
    Server server;
    server.directory = argv[1];
    server.body_markup = argc == 3;
    server.loop = g_main_loop_new(nullptr, FALSE);

    GTestDBus* daemon = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(daemon);
    GError* error = nullptr;
    server.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!server.bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable { on_call, nullptr, nullptr, {} };
    g_dbus_connection_register_object(server.bus, k_path, node->interfaces[0], &vtable, &server, nullptr, nullptr);
    own_name(server);

    g_unix_signal_add(SIGUSR1, on_invoke, &server);
    g_unix_signal_add(SIGUSR2, on_dismiss, &server);
    g_unix_signal_add(SIGHUP, on_restart, &server);
    g_unix_signal_add(SIGTERM, on_quit, &server);
    g_unix_signal_add(SIGINT, on_quit, &server);
    g_main_loop_run(server.loop);

    g_object_unref(server.bus);
    g_test_dbus_down(daemon);
    g_object_unref(daemon);
    return 0;
}
