#include "platform/gtk/window_as_left.h"

#include "platform/gtk/owned_data.h"
#include "platform/gtk/x11_window.h"
#include "platform/kept_window_state.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace tessarine::gtk {

namespace {

// Each size handler's own share of the window's size choice.
using SharedChoice = UserData<std::shared_ptr<KeptSizeChoice>>;

// The file for this window in the state folder; none without one.
std::string kept_state_file(const std::string& state_directory, const std::string& label)
{
    if (state_directory.empty())
        return {};
    return kept_window_state_path(state_directory, label).value_or("");
}

// The default size follows the user's resizing but not maximising: it is
// the size the window un-maximises to.
std::optional<WindowSize> unmaximised_size(GtkWindow* window)
{
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return WindowSize { width, height };
}

void on_default_size_changed(GtkWindow* window, GParamSpec*, gpointer data)
{
    auto& choice = SharedChoice::borrow(data);
    if (gtk_window_is_maximized(window) || gtk_window_is_fullscreen(window))
        return;
    if (auto size = unmaximised_size(window))
        choice->resized(*size);
}

} // namespace

void open_as_left(WindowState& state, const WindowConfig& config, const std::string& state_directory)
{
    WindowSize wanted { config.width, config.height };
    WindowSize minimum { config.min_width.value_or(0), config.min_height.value_or(0) };
    bool maximized = false;
    state.kept_state_file = kept_state_file(state_directory, config.label);
    if (!state.kept_state_file.empty()) {
        if (auto kept = read_kept_window_state(state.kept_state_file)) {
            wanted = kept->size;
            maximized = kept->maximized;
        }
    }
    // Until the monitor is known; on Wayland GTK fits these into the
    // compositor's bounds itself.
    FittedSize unfitted = fit_window(wanted, minimum, std::nullopt);
    state.kept_size = std::make_shared<KeptSizeChoice>(unfitted.size);
    gtk_window_set_default_size(state.window, unfitted.size.width, unfitted.size.height);
    if (minimum.width > 0 || minimum.height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(state.view), minimum.width > 0 ? minimum.width : -1,
            minimum.height > 0 ? minimum.height : -1);
    fit_to_work_area(state.window, GTK_WIDGET(state.view), wanted, minimum, maximized, state.kept_size);
    // Both notify once both values are set. The handlers go with the
    // window and hold no reference to it (one would keep it from being
    // destroyed when it is closed).
    for (const char* property : { "notify::default-width", "notify::default-height" })
        g_signal_connect_data(state.window, property, G_CALLBACK(on_default_size_changed),
            SharedChoice::give(std::make_unique<std::shared_ptr<KeptSizeChoice>>(state.kept_size)), SharedChoice::destroy_closure,
            GConnectFlags(0));
    if (maximized)
        gtk_window_maximize(state.window);
}

void keep_as_left(const WindowState& state)
{
    if (state.kept_state_file.empty() || !state.kept_size)
        return;
    KeptWindowState kept = state.kept_size->to_keep(gtk_window_is_maximized(state.window) != FALSE);
    if (auto written = write_kept_window_state(state.kept_state_file, kept); !written)
        std::fprintf(stderr, "tessarine: the window's size is not kept: %s\n", written.error().message.c_str());
}

} // namespace tessarine::gtk
