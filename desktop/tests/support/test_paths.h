#pragma once

#include <string>

namespace tessarine::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes a file (creating parent directories) and optionally makes it executable.
void write_file(const std::string& path, const std::string& content, bool executable = false);
std::string read_file(const std::string& path);

} // namespace tessarine::test
