#pragma once

namespace platform {

// Ends the process at once with the given exit code: no destructors, no window closing, no waiting.
[[noreturn]] void ExitProcess(int code);

} // namespace platform
