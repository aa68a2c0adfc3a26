#include "platform/Process.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

void ExitProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace platform
