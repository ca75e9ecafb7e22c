/*
 * Keeps the latest quit signal in a flag that callers poll, or asks another record once one is
 * followed.
 */
#include "base/quit_signals.h"

#include <initializer_list>

namespace tessarine {

namespace {

volatile sig_atomic_t g_held_quit_signal = 0;
bool g_held = false;
int (*g_followed_record)() = nullptr;

void record_quit_signal(int signal_number)
{
    // Storing to a volatile sig_atomic_t is among the few things a signal handler may do.
    g_held_quit_signal = signal_number;
}

} // namespace

void hold_quit_signals()
{
    if (g_held || g_followed_record != nullptr)
        return;
    g_held = true;
    struct sigaction action {};
    action.sa_handler = record_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted calls such as read.
    action.sa_flags = SA_RESTART;
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal_number, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int held_quit_signal()
{
    if (g_followed_record != nullptr)
        return g_followed_record();
    return g_held_quit_signal;
}

void follow_quit_signals(int (*record)())
{
    g_followed_record = record;
}

} // namespace tessarine
