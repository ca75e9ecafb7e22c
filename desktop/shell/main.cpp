/*
 * Prints the answer when the command line has one and exits; otherwise hands the process to the
 * shell.
 */
#include "config/app_context.h"
#include "shell/command_line.h"
#include "shell/run.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    // Answered before anything else: no display, socket or service.
    std::vector<std::string_view> arguments(argv, argv + argc);
    if (auto answer = tessarine::command_line_answer(arguments, tessarine::tessarine_config())) {
        std::fputs(answer->c_str(), stdout);
        // Output is buffered, so a full disk may show only at the flush; a failed write gives exit
        // status 1.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    tessarine::run();
}
