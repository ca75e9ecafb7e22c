#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <vector>

namespace tessarine::gtk {

// Whether a context menu entry belongs in an app: everything except history,
// navigation and opening things elsewhere (Back, Forward, Stop, Reload, Open
// Link, Open … in New Window). Editing, spelling, copying, media and custom
// entries stay.
bool keeps_context_menu_entry(WebKitContextMenuAction action);

// A menu entry's action, or nothing for a separator.
using ContextMenuEntry = std::optional<WebKitContextMenuAction>;

// Which entries of a menu remain, by position: those kept above, without
// separators at either end or next to each other.
std::vector<bool> context_menu_entries_to_keep(const std::vector<ContextMenuEntry>& entries);

// Trims every context menu of the view that way; shows none when nothing
// is left.
void trim_context_menu(WebKitWebView* view);

} // namespace tessarine::gtk
