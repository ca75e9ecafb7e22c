// Runs in place of a program to note when it was spawned: appends
//   spawned <pid> <wall-clock seconds>
// to the file BENCH_SERVICE_LOG names (the format of fake_service.cjs's own
// lines), then becomes the program named by its first argument with the rest
// as its arguments, keeping its pid. Installed under the name `node` (a
// bundle's runtime/node), it becomes `node` from PATH with all its arguments.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const bool as_node = std::strcmp(slash ? slash + 1 : argv[0], "node") == 0;
    if (!as_node && argc < 2) {
        std::fputs("usage: stamp_exec PROGRAM [ARG ...]\n", stderr);
        return 2;
    }
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (const char* log = std::getenv("BENCH_SERVICE_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "spawned %d %lld.%06ld\n", static_cast<int>(getpid()), static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
            std::fclose(file);
        }
    }
    if (as_node)
        execvp("node", argv);
    else
        execvp(argv[1], argv + 1);
    std::perror("stamp_exec: exec");
    return 127;
}
