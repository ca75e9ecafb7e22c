#include "support/desktop_home.h"

#include <filesystem>
#include <sstream>

namespace tessarine::test {

DesktopHome::DesktopHome()
{
    std::filesystem::create_directories(m_directory / "home");
    // A folder name other than "Downloads" shows that user-dirs.dirs is read.
    write_file(m_directory / "config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    std::filesystem::create_directories(m_directory / "home/Documents");
    write_file(m_directory / "opener.sh",
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (m_directory / "opened.log") + "'\n", true);
    write_file(m_directory / "data/applications/stand-in-files.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in file manager\nExec=" + (m_directory / "opener.sh")
            + " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
    write_file(m_directory / "config/mimeapps.list", "[Default Applications]\ninode/directory=stand-in-files.desktop\n");
}

EnvironmentChanges DesktopHome::environment() const
{
    return {
        { "HOME", m_directory / "home" },
        { "XDG_CONFIG_HOME", m_directory / "config" },
        { "XDG_DATA_HOME", m_directory / "data" },
        { "XDG_CACHE_HOME", m_directory / "cache" },
        { "XDG_STATE_HOME", m_directory / "state" },
    };
}

std::vector<std::string> DesktopHome::opened_folders() const
{
    std::vector<std::string> uris;
    std::istringstream lines(read_file(m_directory / "opened.log"));
    for (std::string line; std::getline(lines, line);)
        uris.push_back(line);
    return uris;
}

} // namespace tessarine::test
