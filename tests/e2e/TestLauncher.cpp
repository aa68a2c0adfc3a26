// The end-to-end tests' launcher: the shipped program with the Start press and close request hooks.
#include "app/launcher/LauncherRun.h"
#include "tests/e2e/CloseRequestHook.h"
#include "tests/e2e/StartPressHook.h"

int main(int argc, char** argv) {
    return RunLauncher(argc, argv, [](TMainForm* window) {
        InstallStartPressHook(window);
        InstallCloseRequestHook(window);
    });
}
