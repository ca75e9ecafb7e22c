#include "support/desktop_home.h"

#include <filesystem>
#include <sstream>

namespace tessarine::test {

DesktopHome::DesktopHome()
{
    std::filesystem::create_directories(m_directory / "home");
    std::filesystem::create_directories(m_directory / "cache");
    write_file(m_directory / "handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (m_directory / "opened.log") + "'\n", true);
    write_file(data_directory() + "/applications/tessarine-test-handler.desktop",
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Stand-in handler\n"
        "Exec="
            + (m_directory / "handler.sh")
            + " %u\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write_file(m_directory / "config/mimeapps.list",
        "[Default Applications]\n"
        "x-scheme-handler/http=tessarine-test-handler.desktop\n"
        "x-scheme-handler/https=tessarine-test-handler.desktop\n"
        "x-scheme-handler/mailto=tessarine-test-handler.desktop\n");
}

EnvironmentChanges DesktopHome::environment() const
{
    return {
        { "HOME", m_directory / "home" },
        { "XDG_DATA_HOME", data_directory() },
        { "XDG_CONFIG_HOME", m_directory / "config" },
        { "XDG_CACHE_HOME", m_directory / "cache" },
    };
}

std::vector<std::string> DesktopHome::opened() const
{
    std::vector<std::string> urls;
    std::istringstream lines(read_file(m_directory / "opened.log"));
    for (std::string line; std::getline(lines, line);)
        urls.push_back(line);
    return urls;
}

} // namespace tessarine::test
