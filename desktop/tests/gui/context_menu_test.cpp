// Which context menu entries an app keeps. Plain logic on WebKit's action
// values; no display needed.

#include "platform/gtk/context_menu.h"

#include <gtest/gtest.h>

namespace tessarine::gtk {
namespace {

// Checks the rule for single actions: keeps_context_menu_entry gets one action and nothing about
// its neighbours, so separators are left to the next test.
TEST(context_menu, history_and_navigation_entries_go_editing_entries_stay)
{
    // These entries move through history, stop or reload the page, or open something. Streaming
    // the action prints its number, so a failure tells which value in the loop broke.
    for (auto action : { WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
             WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
             WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW })
        EXPECT_FALSE(keeps_context_menu_entry(action)) << action;
    // Copying a link's address stays although opening the link does not, so the rule cannot simply
    // drop everything about links. Custom entries stay too.
    for (auto action : { WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
             WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
             WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
             WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
             WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
             WEBKIT_CONTEXT_MENU_ACTION_UNICODE, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
             WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM })
        EXPECT_TRUE(keeps_context_menu_entry(action)) << action;
}

// Checks whole menus: a separator needs a kept entry both before and after it, and of several
// between the same two kept entries only the first stays.
TEST(context_menu, separators_stay_only_between_kept_entries)
{
    // An entry built without an action stands for a separator.
    const ContextMenuEntry separator;
    struct Row {
        const char* name;
        std::vector<ContextMenuEntry> menu;
        // One flag per menu entry, in menu order. Whole vectors are compared, so a missing or
        // extra flag fails the row too.
        std::vector<bool> expected;
    };
    // In the last row COPY and SELECT_ALL stay and RELOAD goes, which leaves two separators side
    // by side: the first is true, the second false. In the third row nothing kept follows COPY, so
    // its separator goes.
    const Row rows[] = {
        { "page background: nothing left",
            { WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
                WEBKIT_CONTEXT_MENU_ACTION_RELOAD },
            { false, false, false, false } },
        { "text field",
            { WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, separator,
                WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL },
            { true, true, true, true, true } },
        { "selection with history after a separator",
            { WEBKIT_CONTEXT_MENU_ACTION_COPY, separator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD },
            { true, false, false, false } },
        { "link: open entries go, a leading separator goes",
            { WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, separator,
                WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD },
            { false, false, false, true } },
        { "separators around a dropped group collapse to one",
            { WEBKIT_CONTEXT_MENU_ACTION_COPY, separator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
                WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL },
            { true, true, false, false, true } },
    };
    for (const auto& row : rows) {
        // Puts the row's name in the failure output, as the check below has the same line number
        // for each row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(context_menu_entries_to_keep(row.menu), row.expected);
    }
}

} // namespace
} // namespace tessarine::gtk
