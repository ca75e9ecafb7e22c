/*
 * Finds and kills processes by a number in their resource limits instead of by parent, group or
 * session. service_mark turns a pid into that number; marked_processes walks the numeric entries
 * of a proc directory and compares each one's limits text with it. kill_marked repeats that walk
 * and signals what it finds, reading the mark again just before each signal. A process whose
 * limits cannot be read or parsed counts as unmarked.
 */
#include "launcher/core_service/service_mark.h"

#include "base/read_bounded.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessarine {

namespace {

// Service pid 4321 gives 2^62 + 4321 = 4611686018427392225; the pid bits never reach bit 62, so
// base and pid cannot mix.
constexpr rlim_t k_mark_base = rlim_t(1) << 62;

std::optional<std::string> read_small_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return read_bounded(fd.get(), 64 * 1024);
}

std::optional<rlim_t> mark_of(const char* proc, pid_t pid)
{
    auto limits = read_small_file(std::string(proc) + "/" + std::to_string(pid) + "/limits");
    return limits ? realtime_soft_limit(*limits) : std::nullopt;
}

// The whole name must be a positive decimal number: "4321" passes, while "self", "12a" and "0"
// give nothing.
std::optional<pid_t> as_pid(const char* name)
{
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [rest, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || rest != end || pid <= 0)
        return std::nullopt;
    return pid;
}

// Signals the process only if it still carries the mark once held by a
// pidfd, so a pid that was reused in between is never hit.
void kill_if_marked(pid_t pid, rlim_t mark)
{
    // The pidfd is opened before the mark is read: in the other order the pid could change hands
    // between the check and the signal.
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) {
        // Plain kill() is used only where the kernel lacks pidfds; any other failure, such as a
        // process already gone, sends nothing.
        if (errno == ENOSYS && mark_of("/proc", pid) == mark)
            ::kill(pid, SIGKILL);
        return;
    }
    if (mark_of("/proc", pid) == mark)
        ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
}

} // namespace

rlim_t service_mark(pid_t service)
{
    return k_mark_base + static_cast<rlim_t>(service > 0 ? service : 0);
}

std::optional<rlim_t> realtime_soft_limit(std::string_view limits)
{
    constexpr std::string_view k_name = "Max realtime timeout";
    for (std::size_t start = 0; start < limits.size();) {
        std::size_t end = limits.find('\n', start);
        if (end == std::string_view::npos)
            end = limits.size();
        std::string_view line = limits.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(k_name))
            continue;
        line.remove_prefix(k_name.size());
        // The name is followed by blanks, then the soft limit.
        std::size_t first = line.find_first_not_of(' ');
        // Position 0 means the name runs on into a longer word, npos that no value follows.
        if (first == 0 || first == std::string_view::npos)
            return std::nullopt;
        line.remove_prefix(first);
        rlim_t value = 0;
        auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        // "unlimited" has no leading digits, so from_chars fails and the result is empty. Digits
        // must end at a blank or the line's end, so "12x" is rejected too.
        if (error != std::errc() || rest == line.data() || (rest != line.data() + line.size() && *rest != ' '))
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::vector<pid_t> marked_processes(rlim_t mark, const char* proc)
{
    std::vector<pid_t> marked;
    DIR* directory = ::opendir(proc);
    if (directory == nullptr)
        return marked;
    while (const dirent* entry = ::readdir(directory)) {
        auto pid = as_pid(entry->d_name);
        if (pid && mark_of(proc, *pid) == mark)
            marked.push_back(*pid);
    }
    ::closedir(directory);
    return marked;
}

void kill_marked(rlim_t mark)
{
    std::set<pid_t> signalled;
    for (int round = 0; round < 8; ++round) {
        bool more = false;
        for (pid_t pid : marked_processes(mark)) {
            // Only a pid not seen in an earlier round asks for another one; a pid still listed is
            // signalled again but does not prolong the loop.
            more |= signalled.insert(pid).second;
            kill_if_marked(pid, mark);
        }
        if (!more)
            return;
    }
}

} // namespace tessarine
