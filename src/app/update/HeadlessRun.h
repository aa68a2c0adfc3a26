#pragma once

// vendaria-update's whole life: the command line, one update run of the game folder without a window, the
// report and the exit code.
int RunHeadless(int argc, char** argv);
