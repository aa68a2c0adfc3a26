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
