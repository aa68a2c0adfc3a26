// The loopback update server of the tests, serving a release folder (files.xml, the .bz2 files) and
// answering download.php batches. Prints its address, then serves until it is killed.
// Usage: vendaria-update-bench-server RELEASE-FOLDER
#include "tests/engine/TestServer.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RELEASE-FOLDER\n", argv[0]);
        return 2;
    }
    TestServer server;
    server.ServeFolder(argv[1]);
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    for (;;)
        pause();
}
