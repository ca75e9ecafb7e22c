#pragma once

// Who the application is: its names, version, identifier and windows, fixed
// at build time. The launcher needs them for the command line and the
// single-instance claim; the window part builds its context on them.

#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// The label of the one window the application opens.
inline constexpr char k_main_window_label[] = "main";

struct WindowConfig {
    std::string label = k_main_window_label;
    std::string url = "index.html"; // a page of the application's own scheme
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool file_drop_enabled = true;
    bool create_at_start = true;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<std::string> bundle_icons; // relative to the project directory
    std::string frontend_dist;             // where the embedded content is taken from at build time
};

// The application's own configuration record.
Config tessarine_config();

} // namespace tessarine
