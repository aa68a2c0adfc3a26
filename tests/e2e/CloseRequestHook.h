#pragma once

class TMainForm;

// Built only into the end-to-end tests' launcher, since no window manager runs offscreen: with
// VENDARIA_TEST_CLOSE_FILE naming a file, the top-level window gets the close request a window manager
// sends (Alt+F4, the taskbar's close) as soon as that file exists. Nothing happens otherwise.
void InstallCloseRequestHook(TMainForm* window);
