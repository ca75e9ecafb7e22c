#pragma once

// Data compiled in from the project's files at build time (see the build tools
// in loading/ and icons/).

#include <span>

namespace tessarine::generated {

inline constexpr int k_default_icon_width = 32;
inline constexpr int k_default_icon_height = 32;

// icons/32x32.png as raw RGBA pixels.
std::span<const unsigned char> default_icon_rgba();
// loading/index.html, brotli-compressed.
std::span<const unsigned char> index_html_brotli();

} // namespace tessarine::generated
