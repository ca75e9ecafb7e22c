#include "platform/gtk/keyboard_focus.h"

#include "platform/gtk/owned_data.h"
#include "platform/gtk/stopped_bar.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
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

// Where the focus goes when the page's own order has run out: to the stopped
// bar's Restart while that bar shows (either way: the bar stands before the
// page and the order goes round), else to the page's other end at once. The
// window's only other stop would be the view itself with nothing in the
// page focused: a Tab that seems lost.
void leave_page(GtkWindow* window, WebKitWebView* view, bool forward)
{
    GtkWidget* restart = shown_restart_button(window);
    if (restart && focus_restart_button(restart))
        return;
    focus_page_end(view, forward);
}

// What the window remembers of the keys pressed in it: the last few presses
// it saw, the latest of them, and the last one whose way out of the page
// has been answered. All held, so that no address can come back as another
// event's.
struct KeyMemory {
    // WebKit hands a press the page left alone back to the window, as the
    // same event, when the page has answered it: for a busy page, after
    // later presses. Those presses are not new.
    std::array<GdkEvent*, 8> recent {};
    std::size_t next = 0;
    GdkEvent* last_press = nullptr; // one of `recent`
    GdkEvent* answered = nullptr;

    KeyMemory() = default;
    KeyMemory(const KeyMemory&) = delete;
    KeyMemory& operator=(const KeyMemory&) = delete;
    ~KeyMemory()
    {
        for (GdkEvent*& event : recent)
            g_clear_pointer(&event, gdk_event_unref);
        g_clear_pointer(&answered, gdk_event_unref);
    }

    void pressed(GdkEvent* event)
    {
        if (std::find(recent.begin(), recent.end(), event) != recent.end())
            return;
        g_clear_pointer(&recent[next], gdk_event_unref);
        recent[next] = gdk_event_ref(event);
        next = (next + 1) % recent.size();
        last_press = event;
    }

    // True once per key press: the first of WebKit's two ways of handing the
    // focus on for a press answers it, and the other then does nothing.
    bool answer_once()
    {
        if (last_press && answered == last_press)
            return false;
        g_clear_pointer(&answered, gdk_event_unref);
        if (last_press)
            answered = gdk_event_ref(last_press);
        return true;
    }

    bool already_answered() const { return last_press && answered == last_press; }
};

constexpr const char* k_key_memory = "tessarine-key-memory";

KeyMemory* key_memory(GtkWindow* window)
{
    return attached<KeyMemory>(window, k_key_memory);
}

gboolean on_key_pressed(GtkEventControllerKey* controller, guint, guint, GdkModifierType, gpointer data)
{
    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)))
        static_cast<KeyMemory*>(data)->pressed(event);
    return FALSE;
}

// WebKit hands the focus on at the page's end in two ways: it asks the
// window's widgets (page_view_focus), and it hands the key press itself
// back, which reaches the window as this signal. WebKit 2.50 does both for
// one Tab, in either order; 2.52 only the first. Whichever comes first for a
// press leaves the page (leave_page); the other does nothing, or a Tab that
// reached Restart would go on at once, back into the page.
//
// Tab from the stopped bar's Restart goes back into the page, to its first
// control (Shift+Tab: its last).
void on_move_focus(GtkWidget* window, GtkDirectionType direction, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return;
    const bool forward = direction == GTK_DIR_TAB_FORWARD;
    KeyMemory* memory = key_memory(GTK_WINDOW(window));
    if (memory && memory->already_answered()) {
        g_signal_stop_emission_by_name(window, "move-focus");
        return;
    }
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
    if (memory)
        memory->answer_once();
    leave_page(GTK_WINDOW(window), view, forward);
}

} // namespace

// The window's web view. When the page's focus order runs out, WebKit asks
// the window to move the focus on, as if by Tab, and the window asks its
// widgets in order, the view first: here the view answers for the page
// (leave_page) and the window looks no further. Left to GTK, the window
// would go round to the view itself, with nothing in the page focused, and
// WebKit 2.52 then counts the Tab as done: a Tab that seems lost.
struct TessarinePageView {
    WebKitWebView parent_instance;
};

struct TessarinePageViewClass {
    WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(TessarinePageView, page_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

gboolean page_view_focus(GtkWidget* widget, GtkDirectionType direction)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    KeyMemory* memory = GTK_IS_WINDOW(root) ? key_memory(GTK_WINDOW(root)) : nullptr;
    // The window's signal has already left the page for this press.
    if (tab && memory && memory->already_answered())
        return TRUE;
    if (!tab || !GTK_IS_WINDOW(root) || !focus_is_in(GTK_WINDOW(root), widget))
        return GTK_WIDGET_CLASS(page_view_parent_class)->focus(widget, direction);
    if (memory)
        memory->answer_once();
    leave_page(GTK_WINDOW(root), WEBKIT_WEB_VIEW(widget), direction == GTK_DIR_TAB_FORWARD);
    return TRUE;
}

} // namespace

void page_view_class_init(TessarinePageViewClass* view_class)
{
    GTK_WIDGET_CLASS(view_class)->focus = page_view_focus;
}

void page_view_init(TessarinePageView*)
{
}

void keep_focus_in_page(WindowState& state)
{
    // WebKit keeps a text view inside the web view that is never drawn (it
    // turns key presses into editing commands). As a focusable child it
    // stood next after the page in the window's focus chain, so a Tab past
    // the page's last control landed there and stayed, eating Tab and typed
    // keys. It still does its work unfocusable; the web view has no other
    // children when it is made.
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(state.view)); child; child = gtk_widget_get_next_sibling(child))
        gtk_widget_set_focusable(child, FALSE);

    // Sees every key press before the page does, and stops none.
    KeyMemory* memory = attach_owned(state.window, k_key_memory, std::make_unique<KeyMemory>());
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), memory);
    gtk_widget_add_controller(GTK_WIDGET(state.window), keys);

    // Not a SignalConnection: the window state would then hold the window,
    // which is only destroyed when its last reference goes, and the state
    // goes only when the window is destroyed. Bound to the view instead,
    // which the window owns.
    g_signal_connect_object(state.window, "move-focus", G_CALLBACK(on_move_focus), state.view, GConnectFlags(0));
}

} // namespace tessarine::gtk
