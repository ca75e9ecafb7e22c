#include "platform/gtk/desktop_notice.h"

#include "platform/notice_text.h"

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessarine::gtk {

namespace {

constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr int k_call_timeout_ms = 5000;

struct Notice {
    std::string summary;
    std::string body;
    std::string action_label;
    std::function<void()> on_action;
};

// What the notices need for the whole process: the session bus once it has
// been reached, how the service reads a body, the notices waiting for both,
// and what each shown notice does when clicked.
struct Notices {
    GDBusConnection* bus = nullptr;
    std::optional<NoticeBodyFormat> body_format;
    bool connecting = false;
    bool unreachable = false;
    std::vector<Notice> waiting;
    // The action of each notice shown, until the service says it has closed.
    std::map<guint32, std::function<void()>> actions;
};

Notices& notices()
{
    static Notices instance;
    return instance;
}

void tell_on_standard_error(const Notice& notice)
{
    std::fprintf(stderr, "%s: %s\n", notice.summary.c_str(), notice.body.c_str());
    std::fflush(stderr);
}

void report_unopened_folder(const std::string& folder, const GError* error)
{
    std::fprintf(stderr, "Cannot open %s: %s\n", folder.c_str(), error->message);
    std::fflush(stderr);
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        report_unopened_folder(*folder, error);
        g_error_free(error);
    }
}

} // namespace

void open_folder(const std::string& folder)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        report_unopened_folder(folder, error);
        g_error_free(error);
        return;
    }
    // Starting the file manager may mean asking D-Bus or spawning a
    // program: the main loop does not wait for it.
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_folder_opened, new std::string(folder));
    g_free(uri);
}

namespace {

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters, gpointer)
{
    auto& state = notices();
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto it = state.actions.find(id);
        if (it != state.actions.end() && it->second)
            it->second();
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        state.actions.erase(id);
    }
}

void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data)
{
    auto* notice = static_cast<Notice*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        notices().actions[id] = std::move(notice->on_action);
        g_variant_unref(reply);
    } else {
        tell_on_standard_error(*notice);
        g_error_free(error);
    }
    delete notice;
}

void send(GDBusConnection* bus, Notice notice)
{
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is a click on the notice itself.
    if (notice.on_action) {
        const std::string label = notice.action_label.empty() ? "Open" : notice.action_label;
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", label.c_str());
        if (!notice.action_label.empty()) {
            g_variant_builder_add(&actions, "s", "open");
            g_variant_builder_add(&actions, "s", label.c_str());
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (const char* program = g_get_prgname())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(program));
    const char* application = g_get_application_name();
    // Every text is plain, whatever it holds: a page's notice must not
    // become markup (images, links) in the service's hands.
    const std::string body = notice_body(notice.body, notices().body_format.value_or(NoticeBodyFormat::Markup));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", application ? application : "", 0u, "", notice.summary.c_str(),
        body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, k_service, k_path, k_service, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, on_notify_reply, new Notice(std::move(notice)));
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer)
{
    auto& state = notices();
    state.connecting = false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        std::vector<std::string> capabilities;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        for (const char* name = nullptr; g_variant_iter_next(names, "&s", &name);)
            capabilities.emplace_back(name);
        g_variant_iter_free(names);
        g_variant_unref(reply);
        state.body_format = notice_body_format(capabilities);
    } else {
        // Not knowing, escape: at worst the user sees an entity spelt out.
        state.body_format = NoticeBodyFormat::Markup;
        g_error_free(error);
    }
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    for (auto& notice : waiting)
        send(state.bus, std::move(notice));
}

void on_bus(GObject*, GAsyncResult* result, gpointer)
{
    auto& state = notices();
    GError* error = nullptr;
    state.bus = g_bus_get_finish(result, &error);
    if (!state.bus) {
        state.connecting = false;
        state.unreachable = true;
        g_error_free(error);
        auto waiting = std::move(state.waiting);
        state.waiting.clear();
        for (const auto& notice : waiting)
            tell_on_standard_error(notice);
        return;
    }
    // The connection is kept for the whole process, so the subscription
    // (which points at nothing) needs no removal.
    g_dbus_connection_signal_subscribe(state.bus, k_service, k_service, nullptr, k_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, nullptr, nullptr);
    // Whether the service reads the body as markup decides how it is sent.
    g_dbus_connection_call(state.bus, k_service, k_path, k_service, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms, nullptr, on_capabilities, nullptr);
}

} // namespace

void show_desktop_notice(const std::string& summary, const std::string& body, const std::string& action_label,
    std::function<void()> on_action)
{
    auto& state = notices();
    Notice notice { summary, body, action_label, std::move(on_action) };
    if (state.bus && state.body_format) {
        send(state.bus, std::move(notice));
    } else if (state.unreachable) {
        tell_on_standard_error(notice);
    } else {
        state.waiting.push_back(std::move(notice));
        if (!state.connecting) {
            state.connecting = true;
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
        }
    }
}

} // namespace tessarine::gtk
