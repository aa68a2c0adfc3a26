/*
 * Hands the main window to the foreground's creation, then tears both down in reverse, even after
 * an earlier DestroyForeground.
 */
#include "app/launcher/LauncherWindows.h"

LauncherWindows::LauncherWindows(const MainFormOptions& options)
    : mainForm_(TMainForm::CreateForm(nullptr, options)) {
    mainFormFG_.reset(TMainForm::CreateForm(mainForm_.get(), options));
}

LauncherWindows::~LauncherWindows() {
    DestroyForeground();
    mainForm_.reset();
}

void LauncherWindows::DestroyForeground() {
    mainFormFG_.reset();
}
