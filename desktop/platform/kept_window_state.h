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
