#include "base/quit_signals.h"
#include "launcher/identity.h"
#include "launcher/command_line.h"
#include "launcher/launch.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    // First: from here on a quit signal ends in the normal exit, which stops
    // the service and releases the activation socket once they exist.
    tessarine::hold_quit_signals();

    // Answered before anything else: no display, socket or service.
    std::vector<std::string_view> arguments(argv, argv + argc);
    if (auto answer = tessarine::command_line_answer(arguments, tessarine::tessarine_config())) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    tessarine::launch();
}
