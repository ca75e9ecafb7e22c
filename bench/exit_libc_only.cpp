// Later-launch floor: a program that links only the C library and ends at once.
#include <unistd.h>

int main()
{
    _exit(0);
}
