#pragma once

#include <functional>

class TMainForm;

// The launcher's whole life: the application, both windows, the event loop and the boxes for what
// escapes them. `windowsCreated` runs once both windows exist (a test build adds to the foreground
// window there); the shipped launcher passes none. Returns the process's exit code.
int RunLauncher(int argc, char** argv, const std::function<void(TMainForm*)>& windowsCreated = {});
