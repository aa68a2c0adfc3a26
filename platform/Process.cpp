/*
 * Logs the exit code and flushes the C streams first, because _exit discards their buffers.
 */
#include "platform/Process.h"

#include "platform/SupportLog.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

void ExitProcess(int code) {
    SupportLog::WriteExit(code, QStringLiteral("ended at once"));
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace platform
