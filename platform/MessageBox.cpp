/*
 * Shows a message through the installed presenter, or prints it to standard error when there is
 * none. Either way the text first goes to the support log as one escaped line. The presenter is
 * shared by all threads behind a mutex and can be replaced between messages.
 */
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
    auto escape = [](const QString& s) {
        QString out;
        out.reserve(s.size());
        for (QChar c : s) {
            // Backslashes are doubled so that a typed \n stays distinct from a real line break,
            // which becomes \n.
            if (c == u'\\')
                out += QStringLiteral("\\\\");
            else if (c == u'\n')
                out += QStringLiteral("\\n");
            else if (c == u'\r')
                out += QStringLiteral("\\r");
            else
                out += c;
        }
        return out;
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
        // Copied under the lock and called outside it: a presenter may block for long, or call
        // back into these functions, which would deadlock on a held mutex.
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
