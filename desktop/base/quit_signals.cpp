#include "base/quit_signals.h"

#include <initializer_list>

namespace tessarine {

namespace {

volatile sig_atomic_t g_held_quit_signal = 0;

void record_quit_signal(int signal_number)
{
    g_held_quit_signal = signal_number;
}

} // namespace

void hold_quit_signals()
{
    struct sigaction action {};
    action.sa_handler = record_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal_number, &action, nullptr);
}

int held_quit_signal()
{
    return g_held_quit_signal;
}

void note_quit_signal(int signal_number)
{
    if (signal_number != 0)
        g_held_quit_signal = signal_number;
}

} // namespace tessarine
