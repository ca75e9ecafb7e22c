#pragma once

// The window's size and maximised state as the user left it, kept in a small
// JSON file of the user's own for the next launch:
//
//     {"width":1100,"height":700,"maximized":false}
//
// The file is the user's, but anything may have written it: it is read
// defensively, and whatever is not exactly this shape counts as nothing kept.

#include "base/result.h"
#include "platform/window_geometry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct KeptWindowState {
    WindowSize size; // the size when not maximised
    bool maximized = false;
    bool operator==(const KeptWindowState&) const = default;
};

// Larger files are not read at all; the real one is under 100 bytes.
inline constexpr std::size_t k_kept_window_state_limit = 4096;
// Sizes beyond this (in either direction) are no window's.
inline constexpr int k_largest_kept_size = 32767;

// Which size is kept: the one the user chose, never one the shell fitted the
// window to on a screen too small for it, or a run on a small screen would
// leave the next run on a big one with a small window. Until the user resizes
// the window, the size it wanted stands (the one kept before, or the
// configured one); once they do, their size stands, on a small screen too.
// Maximising changes nothing: the window un-maximises to the size chosen.
class KeptSizeChoice {
public:
    explicit KeptSizeChoice(WindowSize wanted)
        : m_chosen(wanted)
    {
    }

    // The shell sized the window to fit its screen.
    void fitted(WindowSize size);
    // The window's size when not maximised is now `size`: the user's choice
    // unless it is a size the shell fitted the window to and the user has
    // not resized it yet.
    void resized(WindowSize size);

    KeptWindowState to_keep(bool maximized) const { return { m_chosen, maximized }; }

private:
    WindowSize m_chosen;
    std::vector<WindowSize> m_fitted;
    bool m_resized_by_user = false;
};

std::optional<KeptWindowState> parse_kept_window_state(std::string_view text);
std::string format_kept_window_state(const KeptWindowState& state);

// The file for the window with this label in the app's state folder; none
// for a label that is no plain file name.
std::optional<std::string> kept_window_state_path(const std::string& state_directory, const std::string& label);

// Missing, unreadable, not a regular file, too big or malformed: nothing.
std::optional<KeptWindowState> read_kept_window_state(const std::string& path);

// Writes a new file beside it (0600) and renames it over the old one, so a
// reader never sees half a file.
Result<void> write_kept_window_state(const std::string& path, const KeptWindowState& state);

} // namespace tessarine
