#include "shell/run.h"

int main()
{
    tessarine::run();
}
