/*
 * Starts a watcher process whose standard output goes to a file, and answers every question by
 * reading that file again from its start. start() waits for the line "listening", so a launch made
 * after it returns has a watcher in place.
 */
#include "support/startup_watch.h"

#include "support/deadline.h"

#include <sstream>

namespace tessarine::test {

Result<std::unique_ptr<StartupWatch>> StartupWatch::start()
{
    std::unique_ptr<StartupWatch> watch(new StartupWatch());
    SpawnOptions options;
    options.stdout_path = watch->output();
    options.stderr_path = watch->m_directory / "stderr";
    auto process = Subprocess::spawn({ TESSARINE_STARTUP_WATCH }, options);
    if (!process)
        return process.error();
    watch->m_process.emplace(std::move(*process));
    if (!watch->wait_for_line("listening"))
        return Error::text("the watch never listened: " + read_file(watch->m_directory / "stderr"));
    return watch;
}

bool StartupWatch::wait_for_remove(const std::string& id) const
{
    // Whole lines are compared, so a remove message that carries anything after the ID does not
    // match. For the id "a1" the line is remove: ID=a1 or the same with a1 in quotes.
    return poll_until(Deadline(), [&] { return has_line("remove: ID=" + id) || has_line("remove: ID=\"" + id + "\""); });
}

std::string StartupWatch::seen() const
{
    return read_file(output());
}

bool StartupWatch::wait_for_line(const std::string& line) const
{
    return poll_until(Deadline(), [&] { return has_line(line); });
}

bool StartupWatch::has_line(const std::string& line) const
{
    std::istringstream lines(read_file(output()));
    for (std::string seen; std::getline(lines, seen);)
        if (seen == line)
            return true;
    return false;
}

} // namespace tessarine::test
