#include "platform/MessageBox.h"

#include "platform/Files.h"
#include "platform/SupportLog.h"

#include <QByteArray>

#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

std::mutex presenterMutex;
MessageBoxPresenter presenter;

} // namespace

QString MessageBoxLine(const QString& text, const QString& caption) {
    // Backslashes doubled first, so a written "\\n" and a line break stay apart.
    auto escape = [](const QString& s) {
        return SupportLog::OneLine(QString(s).replace(u'\\', QStringLiteral("\\\\")));
    };
    return QStringLiteral("[") + escape(caption) + QStringLiteral("] ") + escape(text);
}

void SetMessageBoxPresenter(MessageBoxPresenter p) {
    std::lock_guard lock(presenterMutex);
    presenter = std::move(p);
}

void MessageBox(const QString& text, const QString& caption, MbIcon icon) {
    // Boxes vanish once answered; support still needs to know what they said.
    SupportLog::Write(QStringLiteral("box ") + MessageBoxLine(text, caption));
    MessageBoxPresenter p;
    {
        std::lock_guard lock(presenterMutex);
        p = presenter;
    }
    if (p) {
        p(text, caption, icon);
        return;
    }
    // One write, so lines of boxes from several threads never interleave.
    WriteFile(STDERR_FILENO, (MessageBoxLine(text, caption) + u'\n').toUtf8());
}

} // namespace platform
