/*
 * Passes the arguments to RunHeadless, whose result becomes the exit code.
 */
#include "app/update/HeadlessRun.h"

int main(int argc, char** argv) {
    return RunHeadless(argc, argv);
}
