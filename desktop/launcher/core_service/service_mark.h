#pragma once

// What the core service starts must not outlive it, wherever it moves to: a
// new process group or session, a double fork that hands it to init or to
// the desktop's service manager. None of these keeps a trace of where a
// process came from, so the service carries a mark that every process it
// starts inherits, across fork and exec, whatever its parent or session: a
// soft limit on real-time CPU time that nothing reaches (2^62 µs), its low
// bits the service's pid. Nothing else on the machine has that limit: the
// shell's other children (WebKit's processes, what the desktop opens for
// it) inherit the shell's own, unlimited. Only a process that sets that
// limit itself loses the mark.

#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace tessarine {

// The mark of the service with this pid. A pid stays the service's until
// the shell reaps it, so no two running services share a mark.
rlim_t service_mark(pid_t service);

// The service takes its mark in its own process, before it runs what it
// was given (see spawn_core). Where a hard limit below the mark refuses it,
// the service's process group covers what stays in it, and nothing more.

// The soft real-time limit in the text of /proc/<pid>/limits; nothing when
// the line is missing or "unlimited".
std::optional<rlim_t> realtime_soft_limit(std::string_view limits);

// The processes under `proc` that carry this mark.
std::vector<pid_t> marked_processes(rlim_t mark, const char* proc = "/proc");

// Sends SIGKILL to every process that carries the mark, looking again as
// long as new ones turn up (a process may fork between the look and the
// signal; once killed it forks no more), a few rounds at most. Waits for
// none of them: their parents, or init, reap them.
void kill_marked(rlim_t mark);

} // namespace tessarine
