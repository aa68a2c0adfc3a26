#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>

// Fills the list from the string table: entries base, base + 1, ... up to the first empty or missing one.
void LoadStatusTexts(int base, QStringList& list);

// The status texts of the current language. The driver thread reads them while the UI thread may switch
// the language, so every access takes the lock.
class StatusTexts {
public:
    // Rebuilds the list from the block at base (0 English, 100 the second language).
    void Load(int base);
    // The list from a string table given as JSON ({"0": text, ...}), by the same rule, for a program that
    // carries the table in another form.
    void LoadJson(const QByteArray& table, int base);
    // Text n, or the empty text when there is none.
    QString At(qsizetype n) const;
    qsizetype Size() const;
    QStringList Texts() const;

private:
    mutable std::mutex mutex_;
    QStringList texts_;
};

// What the status line says, as the engine tells it; the front ends turn it into text n of the table.
enum class RunStatus {
    Cleared,         // the caption emptied, the last text's number kept (the list came; the check ended)
    Checking,        // text 1
    CouldNotUpdate,  // text 3: a request failed, or a file did not match
    Downloading,     // text 4, followed by the file's path
    Complete,        // text 6
    UpToDate,        // text 7
    DownloadingList, // text 8
    FolderBusy,      // text 14: another update of the folder is running
};

// The number of the status text a status shows (0 for Cleared, which shows none).
int StatusTextNumber(RunStatus status);

// The texts of the table that are words of a box rather than a status.
// A file to replace is in use (a running game).
constexpr int kFileInUseText = 11;
// Follows the name of a file the server lacks: the path's letter case may be wrong.
constexpr int kMissingFileText = 12;
// Status text of a release that cannot be verified (a bad signature, a replayed manifest, a new launcher
// without the key): the text of the box that refuses it.
constexpr int kUnverifiedText = 13;

// The caption of a status in the texts' language: text n, followed by `name` for Downloading; empty for
// Cleared; for FolderBusy an English text when the table has none (a table from before that status).
QString StatusCaption(const StatusTexts* texts, RunStatus status, const QString& name = QString());
