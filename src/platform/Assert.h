#pragma once

#include <QString>

namespace platform {

// "Assertion failed: " + expression + ", file " + file + ", line " + number.
QString AssertionText(const char* expression, const char* file, int line);

// Shows the assertion text in a message box, then ends the process abnormally.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

} // namespace platform

// For calls that are not expected to fail (library initialisation, digest steps).
#define VASSERT(expr) ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(#expr, __FILE__, __LINE__))
