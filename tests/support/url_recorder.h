#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the addresses handed to the desktop while it lives, so no browser starts.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder();
    ~UrlRecorder() override;
    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened.push_back(url.toString()); }
};
