/*
 * Keeps one process-wide notice and ends the process after calling it and writing the exit to the
 * support log.
 */
#include "platform/Process.h"

#include "platform/SupportLog.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

std::function<void(int)>& Notice() {
    static std::function<void(int)> notice;
    return notice;
}

} // namespace

void SetExitNotice(std::function<void(int code)> notice) {
    Notice() = std::move(notice);
}

void ExitProcess(int code) {
    if (Notice())
        Notice()(code);
    SupportLog::WriteExit(code, QStringLiteral("ended at once"));
    // _exit skips the stdio flush, so buffered output would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

} // namespace platform
