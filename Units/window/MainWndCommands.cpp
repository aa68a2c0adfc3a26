#include "Units/formats/Settings.h"
#include "Units/window/MainWnd.h"
#include "Units/window/MainWndLaunch.h"
#include "Units/window/MainWndLinks.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

// The result is not looked at: a link the desktop cannot open does nothing.
void OpenAddress(const char* address) {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(address)));
}

} // namespace

void TMainForm::CloseBtnClick(QObject*) {
    platform::ExitProcess(0);
}

void TMainForm::MinBtnClick(QObject*) {
    // Both windows go to the taskbar together: the foreground lies inside the main window.
    window()->showMinimized();
}

void TMainForm::WebsiteBtnClick(QObject*) {
    OpenAddress(kWebsiteAddress);
}
void TMainForm::ForumBtnClick(QObject*) {
    OpenAddress(kForumAddress);
}
void TMainForm::FbBtnClick(QObject*) {
    OpenAddress(kFacebookAddress);
}
void TMainForm::CpBtnClick(QObject*) {
    OpenAddress(kRegisterAddress);
}
void TMainForm::LbBtnClick(QObject*) {
    OpenAddress(kBoardAddress);
}

void TMainForm::FullCheckBtnClick(QObject*) {
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    StartRun(true);
}

void TMainForm::StartBtnClick(QObject*) {
    const QString path = platform::ExecutableFolder() + platform::DiskPath(gSettings.clientPath);
    // The launcher never starts itself; a client that cannot be started is not reported.
    if (!IsLoadedModule(path))
        StartClient(path, NextLaunchToken());
    if (MainForm != nullptr)
        MainForm->close();
}
