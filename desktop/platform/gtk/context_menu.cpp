/*
 * Cuts WebKit's context menus down to the entries that suit an app. When a menu is about to open,
 * the handler turns its items into a plain list of actions and separators, has the filter decide
 * by position what stays, and removes the rest from the menu. The filter works on values alone,
 * without touching a widget.
 */
#include "platform/gtk/context_menu.h"

namespace tessarine::gtk {

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer)
{
    GList* items = webkit_context_menu_get_items(menu);
    // Both vectors get one element per item, so an index means the same entry in each. Removal
    // waits until the walk is over, as it changes the list being walked.
    std::vector<WebKitContextMenuItem*> entries;
    std::vector<ContextMenuEntry> actions;
    for (GList* item = items; item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        entries.push_back(entry);
        if (webkit_context_menu_item_is_separator(entry))
            actions.emplace_back();
        else
            actions.emplace_back(webkit_context_menu_item_get_stock_action(entry));
    }
    std::vector<bool> keep = context_menu_entries_to_keep(actions);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!keep[i])
            webkit_context_menu_remove(menu, entries[i]);
    // No entries left: show no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

} // namespace

bool keeps_context_menu_entry(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return false;
    // Unlisted actions stay, custom ones included.
    default:
        return true;
    }
}

std::vector<bool> context_menu_entries_to_keep(const std::vector<ContextMenuEntry>& entries)
{
    std::vector<bool> keep(entries.size(), false);
    // A separator is kept only between two kept entries.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // The first separator since the last kept entry, held back until another kept entry follows.
    // Copy, separator, Reload, separator, Paste keeps positions 0, 1 and 4: dropping Reload leaves
    // 1 pending, and 3 is passed over.
    std::size_t pending_separator = none;
    bool any_kept = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) {
            if (any_kept && pending_separator == none)
                pending_separator = i;
            continue;
        }
        if (!keeps_context_menu_entry(*entries[i]))
            continue;
        if (pending_separator != none)
            keep[pending_separator] = true;
        pending_separator = none;
        keep[i] = true;
        any_kept = true;
    }
    // A separator still pending here had no kept entry after it, so it stays false.
    return keep;
}

void trim_context_menu(WebKitWebView* view)
{
    // The handler points at nothing, so it may live as long as the view.
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

} // namespace tessarine::gtk
