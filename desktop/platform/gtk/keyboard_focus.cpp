#include "platform/gtk/keyboard_focus.h"

#include "platform/gtk/stopped_bar.h"

#include <string>

namespace tessarine::gtk {

namespace {

// Runs apart from the page's own scripts, so a page that replaced focus()
// or the DOM's prototypes cannot bend it. It picks the page's first (or
// last) control in the order Tab follows: positive tabindex values first,
// lowest first, then the rest in document order, open shadow trees where
// their hosts stand; disabled, inert and hidden controls, and the unchecked
// buttons of a radio group that has a checked one, are passed over.
constexpr const char* k_focus_world = "tessarine-keyboard-focus";
constexpr const char* k_focus_end_script = R"js((forward) => {
    const shown = (element) => typeof element.checkVisibility === 'function'
        ? element.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true })
        : element.getClientRects().length > 0;
    const passed_radio = (element) => element instanceof HTMLInputElement && element.type === 'radio' && element.name
        && !element.checked && element.getRootNode().querySelector(`input[type="radio"][name="${CSS.escape(element.name)}"]:checked`);
    const reachable = [];
    const collect = (root) => {
        for (const element of root.querySelectorAll('*')) {
            if (element.tabIndex >= 0 && !element.disabled && !element.closest('[inert]') && shown(element) && !passed_radio(element))
                reachable.push(element);
            if (element.shadowRoot)
                collect(element.shadowRoot);
        }
    };
    collect(document);
    const ordered = reachable.filter((element) => element.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex)
        .concat(reachable.filter((element) => element.tabIndex === 0));
    // A page without controls still takes the focus back as a whole, or it
    // would go on getting keys while it believes it has no focus.
    const target = forward ? ordered[0] : ordered[ordered.length - 1];
    (target ?? window).focus();
})js";

bool focus_is_in(GtkWindow* window, GtkWidget* widget)
{
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

void focus_page_end(WebKitWebView* view, bool forward)
{
    std::string script = std::string("(") + k_focus_end_script + ")(" + (forward ? "true" : "false") + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), k_focus_world, nullptr, nullptr,
        nullptr, nullptr);
}

// When the page's focus order runs out, WebKit hands the focus on to the
// window, whose only other stop would be the view itself with nothing in
// the page focused: a Tab that seems lost. So the window does not take it:
// the stopped bar's button gets it while that bar shows (either way: the bar
// stands before the page and the order goes round), else the page's other
// end at once. From that button, Tab goes back into the page, to its first
// control (Shift+Tab: its last).
void on_move_focus(GtkWidget* window, GtkDirectionType direction, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return;
    const bool forward = direction == GTK_DIR_TAB_FORWARD;
    GtkWidget* restart = shown_restart_button(GTK_WINDOW(window));
    if (restart && gtk_root_get_focus(GTK_ROOT(window)) == restart) {
        g_signal_stop_emission_by_name(window, "move-focus");
        gtk_widget_grab_focus(GTK_WIDGET(view));
        focus_page_end(view, forward);
        return;
    }
    if (!focus_is_in(GTK_WINDOW(window), GTK_WIDGET(view)))
        return;
    g_signal_stop_emission_by_name(window, "move-focus");
    if (restart) {
        focus_restart_button(restart);
        return;
    }
    focus_page_end(view, forward);
}

void make_unfocusable(GListModel* children, guint from, guint count)
{
    for (guint i = from; i < from + count; ++i) {
        auto* child = static_cast<GtkWidget*>(g_list_model_get_item(children, i));
        if (!child)
            continue;
        gtk_widget_set_focusable(child, FALSE);
        g_object_unref(child);
    }
}

void on_children_changed(GListModel* children, guint position, guint, guint added, gpointer)
{
    make_unfocusable(children, position, added);
}

constexpr const char* k_children_key = "tessarine-watched-children";

} // namespace

void keep_focus_in_page(WindowState& state)
{
    // WebKit keeps a text view inside the web view that is never drawn (it
    // turns key presses into editing commands). As a focusable child it
    // stood next after the page in the window's focus chain, so a Tab past
    // the page's last control landed there and stayed, eating Tab and typed
    // keys. It still does its work unfocusable. Newer WebKit makes it (or
    // another such child) later, so each child is made unfocusable as it
    // comes: the view has only a few, and gains them rarely.
    GListModel* children = gtk_widget_observe_children(GTK_WIDGET(state.view));
    make_unfocusable(children, 0, g_list_model_get_n_items(children));
    g_signal_connect(children, "items-changed", G_CALLBACK(on_children_changed), nullptr);
    // The view holds the list, which goes (and its handler with it) with the view.
    g_object_set_data_full(G_OBJECT(state.view), k_children_key, children, g_object_unref);
    // Not a SignalConnection: the window state would then hold the window,
    // which is only destroyed when its last reference goes, and the state
    // goes only when the window is destroyed. Bound to the view instead,
    // which the window owns.
    g_signal_connect_object(state.window, "move-focus", G_CALLBACK(on_move_focus), state.view, GConnectFlags(0));
}

} // namespace tessarine::gtk
