/*
 * Builds a fresh configuration with a single window on each call, so a caller may change its copy
 * freely.
 */
#include "launcher/identity.h"

#include "generated/version.h"

namespace tessarine {

Config tessarine_config()
{
    Config config;
    config.product_name = "Tessarine";
    config.version = k_version;
    config.identifier = "com.corvane.tessarine";

    // Fields not set here keep the struct's defaults, among them the label "main", the page
    // "index.html" and resizable.
    WindowConfig main_window;
    main_window.title = "Tessarine";
    main_window.width = 1280;
    main_window.height = 820;
    main_window.min_width = 900;
    main_window.min_height = 600;
    config.windows.push_back(main_window);

    config.bundle_icons = {
        "icons/32x32.png",
        "icons/128x128.png",
        "icons/128x128@2x.png",
        "icons/icon.icns",
        "icons/icon.ico",
    };
    config.frontend_dist = "./loading";
    return config;
}

} // namespace tessarine
