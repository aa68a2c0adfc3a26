#pragma once

#include <QString>

#include <functional>

namespace platform {

enum class MbIcon { None, Error, Warning, Information };

// Shows a message box with no owner window and an OK button; returns when it has been closed.
// Callable from any thread: a worker waits until the box is closed.
void MessageBox(const QString& text, const QString& caption, MbIcon icon = MbIcon::None);

// Whoever can show boxes installs the presenter (the window layer with QMessageBox, tests with a recorder).
// Without one, every box becomes one line on standard error and is answered with OK.
using MessageBoxPresenter = std::function<void(const QString& text, const QString& caption, MbIcon icon)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// "[caption] text" with "\" written "\\", line feed "\n" and carriage return "\r".
QString MessageBoxLine(const QString& text, const QString& caption);

} // namespace platform
