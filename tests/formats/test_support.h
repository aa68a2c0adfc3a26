#pragma once

#include "platform/MessageBox.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

// Readable failure output.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Records every box as "[caption] text" (icon as a suffix), from any thread.
class BoxRecorder {
public:
    BoxRecorder() {
        platform::SetMessageBoxPresenter(
            [this](const QString& text, const QString& caption, platform::MbIcon icon) {
                std::lock_guard guard(mutex);
                boxes << QStringLiteral("[%1] %2").arg(caption, text);
                icons << static_cast<int>(icon);
            });
    }
    ~BoxRecorder() { platform::SetMessageBoxPresenter(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    QStringList Boxes() {
        std::lock_guard guard(mutex);
        return boxes;
    }
    QList<int> Icons() {
        std::lock_guard guard(mutex);
        return icons;
    }

private:
    std::mutex mutex;
    QStringList boxes;
    QList<int> icons;
};

// CI has no locale: path order is checked in a fixed one.
class FixedLocale : public testing::Environment {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};
