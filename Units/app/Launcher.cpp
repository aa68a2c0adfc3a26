#include "Units/app/LauncherRun.h"

int main(int argc, char** argv) {
    return RunLauncher(argc, argv);
}
