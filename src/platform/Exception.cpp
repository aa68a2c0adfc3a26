/*
 * Shows a message under the program's name; the caption is empty when ExecutablePath fails.
 */
#include "platform/Exception.h"

#include "platform/Files.h"
#include "platform/MessageBox.h"

namespace platform {

void ShowExceptionBox(const QString& message) {
    MessageBox(message, ExecutableName(), MbIcon::Error);
}

} // namespace platform
