/*
 * Maps the desktop's announced number to a style, then to dark or not; a number other than 1 or 2
 * ends up keeping the earlier setting.
 */
#include "platform/color_scheme.h"

namespace tessarine {

ColorScheme color_scheme_from_portal(std::uint32_t value)
{
    switch (value) {
    case 1:
        return ColorScheme::PreferDark;
    case 2:
        return ColorScheme::PreferLight;
    default:
        return ColorScheme::NoPreference;
    }
}

bool prefers_dark(ColorScheme scheme, bool before)
{
    switch (scheme) {
    case ColorScheme::PreferDark:
        return true;
    case ColorScheme::PreferLight:
        return false;
    case ColorScheme::NoPreference:
        break;
    }
    return before;
}

} // namespace tessarine
