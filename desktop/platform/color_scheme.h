#pragma once

// The desktop's light or dark style, as its settings portal announces it
// (org.freedesktop.appearance color-scheme), and what the window makes of
// it. Plain values, so the rule is tested without a display.

#include <cstdint>

namespace tessarine {

enum class ColorScheme {
    NoPreference,
    PreferDark,
    PreferLight,
};

// The portal's number: 1 prefers dark, 2 prefers light; 0 and anything a
// later portal may add say nothing.
ColorScheme color_scheme_from_portal(std::uint32_t value);

// Whether the window prefers the dark style: as the desktop says, and as
// the user's own toolkit settings had it (`before`) when the desktop has no
// preference.
bool prefers_dark(ColorScheme scheme, bool before);

} // namespace tessarine
