#pragma once

class TMainForm;

// Built only into the end-to-end tests' launcher, since they cannot click on the offscreen platform: with
// VENDARIA_TEST_PRESS_START set to 1, the window presses Start as soon as a run has enabled it. Nothing
// happens otherwise.
void InstallStartPressHook(TMainForm* window);
