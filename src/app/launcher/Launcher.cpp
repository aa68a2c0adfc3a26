#include "app/launcher/LauncherRun.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any window exists, so it works without a display; other arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vendaria-launcher " VENDARIA_VERSION);
            return 0;
        }
    }
    return RunLauncher(argc, argv);
}
