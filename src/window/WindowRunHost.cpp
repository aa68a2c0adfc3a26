#include "window/WindowRunHost.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <QCoreApplication>

void WindowRunHost::Notice(const RunNotice& notice) {
    platform::MessageBox(notice.text, notice.caption, notice.icon);
}

void WindowRunHost::Ended(const RunOutcome& outcome) {
    switch (outcome.end) {
    case RunEnd::LauncherReplaced:
        // The update script waits for this process to end before it puts the new launcher in place.
        QCoreApplication::quit();
        break;
    case RunEnd::FetchFailed:
        // The game is never started from a folder that is not current.
        platform::ExitProcess(0);
    case RunEnd::FolderFailed:
    case RunEnd::Unusable:
        platform::ExitProcess(1);
    default:
        break;
    }
}
