/*
 * Carries out the player's clicks on the launcher's buttons and decides which link buttons stay
 * visible. ApplyLinks fills the link table from a bundled resource, and the link handlers later
 * look up their address there through OpenLink. The other handlers leave the launcher, minimise
 * it, begin a full check or start the client with a fresh token.
 */
#include "formats/Settings.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/SupportLog.h"
#include "window/MainWnd.h"
#include "window/MainWndLaunch.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// Ties a link's name to the window member that holds its button. A member pointer fits because the
// table is constant while the buttons belong to one window.
struct LinkButton {
    const char* name;
    TImgBtn* TMainForm::*button;
};
// The names must match those the click handlers pass to OpenLink; a button checked under one name
// and opened under another could stay visible and do nothing.
constexpr LinkButton kLinkButtons[] = {{"site", &TMainForm::WebsiteBtn},
                                       {"forum", &TMainForm::ForumBtn},
                                       {"facebook", &TMainForm::FbBtn},
                                       {"register", &TMainForm::CpBtn},
                                       {"board", &TMainForm::LbBtn}};

} // namespace

void TMainForm::ApplyLinks() {
    // Cleared first, so a missing or unreadable resource leaves the table empty and the loop below
    // hides each of these buttons. Nothing here shows a button again.
    links.clear();
    const auto bytes = platform::LoadResource(platform::ResourceType::RcData,
                                              platform::ResourceId::Name(QLatin1String(kLinksResource)));
    if (bytes) {
        if (const auto parsed = ParseLinks(*bytes))
            links = *parsed;
        else
            platform::SupportLog::Write(
                QStringLiteral("the LINKS resource cannot be read: no link is shown"));
    }
    // No address of someone else's server stands in for a missing one: the button goes.
    for (const LinkButton& l : kLinkButtons) {
        TImgBtn* button = this->*l.button;
        const auto found = links.find(QLatin1String(l.name));
        if (button != nullptr && (found == links.end() || found->second.isEmpty()))
            button->hide();
    }
}

// The result is not looked at: a link the desktop cannot open does nothing.
void TMainForm::OpenLink(const QString& name) {
    const auto found = links.find(name);
    if (found != links.end() && !found->second.isEmpty())
        QDesktopServices::openUrl(QUrl(found->second));
}

void TMainForm::CloseBtnClick(QObject*) {
    platform::ExitProcess(0);
}

void TMainForm::MinBtnClick(QObject*) {
    // Both windows go to the taskbar together: the foreground lies inside the main window.
    window()->showMinimized();
}

void TMainForm::WebsiteBtnClick(QObject*) {
    OpenLink(QStringLiteral("site"));
}
void TMainForm::ForumBtnClick(QObject*) {
    OpenLink(QStringLiteral("forum"));
}
void TMainForm::FbBtnClick(QObject*) {
    OpenLink(QStringLiteral("facebook"));
}
void TMainForm::CpBtnClick(QObject*) {
    OpenLink(QStringLiteral("register"));
}
void TMainForm::LbBtnClick(QObject*) {
    OpenLink(QStringLiteral("board"));
}

void TMainForm::FullCheckBtnClick(QObject*) {
    // Both buttons are disabled before StartRun, so neither is still enabled as the run begins.
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    StartRun(true);
}

void TMainForm::StartBtnClick(QObject*) {
    const QString path = platform::ExecutableFolder() + platform::DiskPath(LauncherSettings().clientPath);
    // The launcher never starts itself; a client that cannot be started is not reported, only logged.
    if (!IsLoadedModule(path)) {
        const QString token = launchTokens_.Next();
        // Registered before StartClient and the log lines that follow.
        platform::SupportLog::AddSecret(token);
        const bool started = StartClient(path, token);
        platform::SupportLog::Write((started ? QStringLiteral("client started: %1")
                                             : QStringLiteral("client could not be started: %1"))
                                        .arg(path));
    } else {
        platform::SupportLog::Write(QStringLiteral("the client path names the launcher: nothing started"));
    }
    // Reached whether or not the client started. In the main window mainForm_ is null, so nothing
    // is closed from there.
    if (mainForm_ != nullptr)
        mainForm_->close();
}
