#pragma once

#include <QString>

namespace platform {

// The log players hand to support, one per game folder under $XDG_STATE_HOME/vendaria/ (default
// ~/.local/state/vendaria/): what a run did, in lines, the last few runs only. Nothing is written until
// Open; every call is safe from any thread. Secrets registered with AddSecret, and the passwords of
// addresses, never reach the file.
class SupportLog {
public:
    // Runs kept in the file: this one and the ones before it.
    static constexpr int kKeptRuns = 5;
    // Bytes one run may add; later lines are left out, the exit line is not.
    static constexpr qint64 kRunLimit = 256 * 1024;

    // Where the log of a game folder lives.
    static QString PathFor(const QString& gameFolder);
    // Opens the game folder's log for a new run, dropping the oldest runs. False when it cannot be
    // written (the launcher runs on without it).
    static bool Open(const QString& gameFolder);
    static void Close();
    static bool IsOpen();

    // The text on one line: line feeds written as \n, carriage returns as \r.
    static QString OneLine(const QString& text);
    // One line with the time before it; line breaks in text are written as \n.
    static void Write(const QString& text);
    // The exit line, written even past the run's limit.
    static void WriteExit(int code, const QString& how);
    // Replaced by "***" wherever it would be written.
    static void AddSecret(const QString& secret);

    // Every address in the text with its password, and only that, written "***":
    // "http://user:***@host/".
    static QString MaskPasswords(const QString& text);

    // An address as the log shows it: no password, no query, no fragment.
    static QString Address(const QString& address);
};

} // namespace platform
