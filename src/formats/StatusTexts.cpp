/*
 * Holds the status texts of one language and picks the caption for a run status. Load or LoadJson
 * fills the list from a base number, and StatusCaption turns the status into an index with
 * StatusTextNumber and looks it up with At. Indexes are relative to the base: with base 100, text
 * 4 is entry 104.
 */
#include "formats/StatusTexts.h"

#include "platform/Resources.h"

#include <QJsonDocument>
#include <QJsonObject>

void LoadStatusTexts(int base, QStringList& list) {
    list.clear();
    // A gap ends the list: if 103 is missing with base 100, three texts are kept and later ones
    // are not reached. A negative base gives an empty list.
    for (int id = base; id >= 0 && id <= 0xFFFF; ++id) {
        const QString text = platform::LoadString(static_cast<std::uint16_t>(id));
        if (text.isEmpty())
            break;
        list.append(text);
    }
}

void StatusTexts::Load(int base) {
    QStringList fresh;
    LoadStatusTexts(base, fresh);
    // The list is built before the lock is taken, so readers wait only for the swap.
    std::lock_guard lock(mutex_);
    texts_ = std::move(fresh);
}

void StatusTexts::LoadJson(const QByteArray& table, int base) {
    const QJsonObject entries = QJsonDocument::fromJson(table).object();
    QStringList fresh;
    for (int id = base; id >= 0 && id <= 0xFFFF; ++id) {
        const QString text = entries.value(QString::number(id)).toString();
        if (text.isEmpty())
            break;
        fresh.append(text);
    }
    std::lock_guard lock(mutex_);
    texts_ = std::move(fresh);
}

QString StatusTexts::At(qsizetype n) const {
    // Bounds and text are read under one lock, as a Load in between could shorten the list.
    std::lock_guard lock(mutex_);
    return n >= 0 && n < texts_.size() ? texts_.at(n) : QString();
}

qsizetype StatusTexts::Size() const {
    std::lock_guard lock(mutex_);
    return texts_.size();
}

QStringList StatusTexts::Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

int StatusTextNumber(RunStatus status) {
    switch (status) {
    case RunStatus::Cleared:
        return 0;
    case RunStatus::Checking:
        return 1;
    case RunStatus::CouldNotUpdate:
        return 3;
    case RunStatus::Downloading:
        return 4;
    case RunStatus::Complete:
        return 6;
    case RunStatus::UpToDate:
        return 7;
    case RunStatus::DownloadingList:
        return 8;
    case RunStatus::FolderBusy:
        return 14;
    }
    return 0;
}

QString StatusCaption(const StatusTexts* texts, RunStatus status, const QString& name) {
    const int n = StatusTextNumber(status);
    // Cleared has number 0, and the test n > 0 keeps it from fetching text 0.
    const QString text = texts != nullptr && n > 0 ? texts->At(n) : QString();
    switch (status) {
    case RunStatus::Cleared:
        return QString();
    case RunStatus::Downloading:
        return text + name;
    case RunStatus::FolderBusy:
        return text.isEmpty() ? QStringLiteral("Another update of this folder is running") : text;
    default:
        return text;
    }
}
