#pragma once

#include <QString>

#include <stdexcept>

namespace platform {

// The general exception of the program: a message meant for the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const noexcept { return message_; }

private:
    QString message_;
};

// The standard exception box: the application's title (the executable's name) as caption, the message
// as text, error icon.
void ShowExceptionBox(const QString& message);

} // namespace platform
