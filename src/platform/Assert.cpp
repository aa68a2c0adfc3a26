/*
 * Builds one text for a failed check and delivers it in two ways: a message box followed by abort,
 * or an exception the caller can catch.
 */
#include "platform/Assert.h"

#include "platform/Exception.h"
#include "platform/MessageBox.h"

#include <cstdlib>

namespace platform {

QString AssertionText(const char* expression, const char* file, int line) {
    return QStringLiteral("Assertion failed: %1, file %2, line %3")
        .arg(QString::fromUtf8(expression), QString::fromUtf8(file))
        .arg(line);
}

void AssertionFailed(const char* expression, const char* file, int line) {
    MessageBox(AssertionText(expression, file, line), QStringLiteral("Assertion failed"), MbIcon::Error);
    // abort runs no destructors or atexit handlers.
    std::abort();
}

void ThrowAssertion(const char* expression, const char* file, int line) {
    throw Exception(AssertionText(expression, file, line));
}

} // namespace platform
