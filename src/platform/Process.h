#pragma once

#include <functional>

namespace platform {

// Told the code just before ExitProcess ends the process, on the thread that ends it: the last words of a
// program whose report must be complete. Empty: nothing.
void SetExitNotice(std::function<void(int code)> notice);

// Ends the process at once with the given exit code: no destructors, no window closing, no waiting.
[[noreturn]] void ExitProcess(int code);

} // namespace platform
