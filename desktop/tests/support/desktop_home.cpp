/*
 * Builds a temporary home whose desktop configuration routes opened links and folders to small
 * shell scripts, which record what they receive. The constructor writes the folders, scripts,
 * desktop entries and default-application list; environment() then points an app at them. The
 * scripts and the reading methods share only the log files: a script appends to its log, and the
 * methods read it afresh on each call. handle_schemes() extends the same configuration with
 * further schemes.
 */
#include "support/desktop_home.h"

#include <filesystem>
#include <sstream>

namespace tessarine::test {

namespace {

std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    // The script creates its log on first use, so no file means nothing was opened yet, not a
    // failure.
    if (!std::filesystem::exists(path))
        return lines;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

DesktopHome::DesktopHome()
{
    std::filesystem::create_directories(m_directory / "home/Documents");
    std::filesystem::create_directories(m_directory / "cache");
    // A folder name other than "Downloads" shows that user-dirs.dirs is read.
    write_file(m_directory / "config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");

    // Writes one handler as a pair: a script that logs its argument and a desktop entry that runs
    // it. The environment file is replaced on each start (>), while the URI log grows (>>), so the
    // first describes the last start and the second lists them all.
    auto stand_in = [&](const std::string& name, const std::string& title, const std::string& log, const std::string& types) {
        // The environment first, so that it is complete once the URI shows.
        write_file(m_directory / (name + ".sh"),
            "#!/bin/sh\nenv > '" + (m_directory / (log + ".environment")) + "'\nprintf '%s\\n' \"$1\" >> '" + (m_directory / log) + "'\n",
            true);
        // %u passes a single URI, which the script reads as $1.
        write_file(data_directory() + "/applications/" + name + ".desktop",
            "[Desktop Entry]\nType=Application\nName=" + title + "\nExec=" + (m_directory / (name + ".sh"))
                + " %u\nNoDisplay=true\nMimeType=" + types + "\n");
    };
    stand_in("tessarine-test-handler", "Stand-in handler", "opened.log",
        "x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;");
    stand_in("stand-in-files", "Stand-in file manager", "opened-folders.log", "inode/directory;");
    // The entries above only say what each handler can open; this list makes them the defaults.
    write_file(m_directory / "config/mimeapps.list",
        "[Default Applications]\n"
        "x-scheme-handler/http=tessarine-test-handler.desktop\n"
        "x-scheme-handler/https=tessarine-test-handler.desktop\n"
        "x-scheme-handler/mailto=tessarine-test-handler.desktop\n"
        "inode/directory=stand-in-files.desktop\n");
}

EnvironmentChanges DesktopHome::environment() const
{
    return {
        { "HOME", m_directory / "home" },
        { "XDG_CONFIG_HOME", m_directory / "config" },
        { "XDG_DATA_HOME", data_directory() },
        { "XDG_CACHE_HOME", m_directory / "cache" },
        { "XDG_STATE_HOME", m_directory / "state" },
    };
}

void DesktopHome::handle_schemes(const std::vector<std::string>& schemes)
{
    std::string types;
    std::string defaults;
    // For {"tel", "sms"}, types becomes "x-scheme-handler/tel;x-scheme-handler/sms;" and defaults
    // gets one line for each.
    for (const std::string& scheme : schemes) {
        types += "x-scheme-handler/" + scheme + ";";
        defaults += "x-scheme-handler/" + scheme + "=tessarine-test-more.desktop\n";
    }
    // Runs the first handler's script, so these URIs land in the same opened.log.
    write_file(data_directory() + "/applications/tessarine-test-more.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in for more schemes\nExec=" + (m_directory / "tessarine-test-handler.sh")
            + " %u\nNoDisplay=true\nMimeType=" + types + "\n");
    const std::string mimeapps = m_directory / "config/mimeapps.list";
    // Appending works because the file has a single group, [Default Applications], and ends with a
    // newline, so the new lines fall into that group.
    write_file(mimeapps, read_file(mimeapps) + defaults);
}

std::vector<std::string> DesktopHome::opened() const
{
    return lines_of(m_directory / "opened.log");
}

std::vector<std::string> DesktopHome::opened_folders() const
{
    return lines_of(m_directory / "opened-folders.log");
}

std::vector<std::string> DesktopHome::handler_environment() const
{
    return lines_of(m_directory / "opened.log.environment");
}

std::vector<std::string> DesktopHome::file_manager_environment() const
{
    return lines_of(m_directory / "opened-folders.log.environment");
}

} // namespace tessarine::test
