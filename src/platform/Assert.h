#pragma once

#include <QString>

namespace platform {

// "Assertion failed: " + expression + ", file " + file + ", line " + number.
QString AssertionText(const char* expression, const char* file, int line);

// Shows the assertion text in a message box, then ends the process abnormally.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

// Throws platform::Exception with the assertion text: below the window nothing shows a box or ends the
// process, and the caller reports it (a run as an Unexpected notice).
[[noreturn]] void ThrowAssertion(const char* expression, const char* file, int line);

} // namespace platform

// For calls that are not expected to fail (library initialisation, digest steps): VASSERT in the window
// and the programs, VCHECK below them.
#define VASSERT(expr) ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(#expr, __FILE__, __LINE__))
#define VCHECK(expr) ((expr) ? static_cast<void>(0) : ::platform::ThrowAssertion(#expr, __FILE__, __LINE__))
