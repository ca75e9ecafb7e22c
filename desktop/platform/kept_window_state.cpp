/*
 * Remembers which window size the user chose and carries it, with the maximised state, from one
 * launch to the next in a small JSON file. KeptSizeChoice tells the shell's own sizes from the
 * user's; the free functions name the file, convert its text, and read or write it. Reading gives
 * nothing on failure, so the caller can fall back to its own size, while writing returns the
 * error.
 */
#include "platform/kept_window_state.h"

#include "base/read_bounded.h"
#include "base/unique_fd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

// A value such as 800.0 is not an integer and is refused. The range is checked on the long long,
// before the cast to int: 18446744073709551615 comes out as -1 and fails it.
std::optional<int> size_member(const nlohmann::json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    auto value = it->get<long long>();
    if (value < 1 || value > k_largest_kept_size)
        return std::nullopt;
    return static_cast<int>(value);
}

Result<void> write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_syscall("write", errno);
        }
        done += static_cast<std::size_t>(written);
    }
    return Result<void>::success();
}

} // namespace

void KeptSizeChoice::fitted(WindowSize size)
{
    m_fitted.push_back(size);
}

// With 1280x800 fitted, a first resize to 1280x800 is ignored; after one to 1000x700, going back
// to 1280x800 counts as the user's. A size equal to the present choice does not mark the window as
// resized by the user.
void KeptSizeChoice::resized(WindowSize size)
{
    if (size.width <= 0 || size.height <= 0 || size == m_chosen)
        return;
    // Once the user has resized the window, every size is theirs, even one
    // the shell had fitted it to before.
    if (!m_resized_by_user && std::find(m_fitted.begin(), m_fitted.end(), size) != m_fitted.end())
        return;
    m_chosen = size;
    m_resized_by_user = true;
}

std::optional<KeptWindowState> parse_kept_window_state(std::string_view text)
{
    if (text.size() > k_kept_window_state_limit)
        return std::nullopt;
    // The false makes bad JSON come back as discarded instead of throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto width = size_member(json, "width");
    auto height = size_member(json, "height");
    auto maximized = json.find("maximized");
    if (!width || !height || maximized == json.end() || !maximized->is_boolean())
        return std::nullopt;
    return KeptWindowState { { *width, *height }, maximized->get<bool>() };
}

std::string format_kept_window_state(const KeptWindowState& state)
{
    nlohmann::json json { { "width", state.size.width }, { "height", state.size.height }, { "maximized", state.maximized } };
    return json.dump() + "\n";
}

std::optional<std::string> kept_window_state_path(const std::string& state_directory, const std::string& label)
{
    // The label becomes part of a file name: main gives main-window.json. A slash would lead into
    // another folder, and a NUL would cut the path short at the system call.
    if (state_directory.empty() || label.empty() || label[0] == '.' || label.find('/') != std::string::npos
        || label.find('\0') != std::string::npos)
        return std::nullopt;
    return state_directory + "/" + label + "-window.json";
}

std::optional<KeptWindowState> read_kept_window_state(const std::string& path)
{
    // O_NONBLOCK: a FIFO planted there must not hang the start.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat status {};
    // Checked on the open descriptor, so this is the very file that is read below.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(k_kept_window_state_limit))
        return std::nullopt;
    auto text = read_bounded(fd.get(), k_kept_window_state_limit);
    if (!text)
        return std::nullopt;
    return parse_kept_window_state(*text);
}

// Writes a temporary file beside the old one and renames it over, so a reader finds either the old
// text or the new, whole.
Result<void> write_kept_window_state(const std::string& path, const KeptWindowState& state)
{
    std::string temporary = path + ".XXXXXX";
    // mkstemp makes the file 0600, whatever the umask.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return Error::from_syscall(("mkstemp " + temporary).c_str(), errno);
    // The Error is built before unlink runs, which may change errno.
    auto fail = [&](Error error) -> Result<void> {
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), format_kept_window_state(state)); !written)
        return fail(written.error());
    // Comes before the rename, or a crash could leave the name on a file whose data never reached
    // the disk.
    if (::fsync(fd.get()) != 0)
        return fail(Error::from_syscall(("fsync " + temporary).c_str(), errno));
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(Error::from_syscall(("rename " + path).c_str(), errno));
    return Result<void>::success();
}

} // namespace tessarine
