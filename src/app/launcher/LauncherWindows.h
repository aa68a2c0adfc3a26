#pragma once

#include "window/MainWnd.h"

#include <memory>

// The launcher's two windows, owned together: the main window (MainForm) is created first, while the
// foreground does not exist yet; then the foreground (MainFormFG) over it, which starts the run. The
// foreground goes first: it waits for a run still going on, serving its window calls.
class LauncherWindows {
public:
    explicit LauncherWindows(const MainFormOptions& options = {});
    ~LauncherWindows();
    LauncherWindows(const LauncherWindows&) = delete;
    LauncherWindows& operator=(const LauncherWindows&) = delete;

    TMainForm* MainForm() const { return mainForm_.get(); }
    // Empty once destroyed.
    TMainForm* MainFormFG() const { return mainFormFG_.get(); }
    void DestroyForeground();

private:
    std::unique_ptr<TMainForm> mainForm_;
    std::unique_ptr<TMainForm> mainFormFG_;
};
