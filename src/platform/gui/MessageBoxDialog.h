#pragma once

namespace platform {

// Shows every platform::MessageBox as a QMessageBox on the UI thread, modal to no window, so the launcher
// stays usable while a box is open. On the offscreen platform nobody can answer a box: nothing is
// installed there and boxes stay lines on standard error. Call after the QApplication exists.
void InstallMessageBoxDialog();

} // namespace platform
