#include "app/launcher/LauncherRun.h"

#include "app/launcher/LauncherWindows.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/SupportLog.h"
#include "platform/gui/MessageBoxDialog.h"

#include <QApplication>

#include <memory>

int RunLauncher(int argc, char** argv, const std::function<void(TMainForm*)>& windowsCreated) {
    try {
        // The news plugin's browser engine shares its contexts with the window; it can only ask before
        // the application exists, and it is loaded later.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        platform::InstallMessageBoxDialog();
        // Support's view of this run; a log that cannot be written stops nothing.
        if (platform::SupportLog::Open(platform::ExecutableFolder()))
            platform::SupportLog::Write(
                QStringLiteral("vendaria-launcher %1 in %2")
                    .arg(QLatin1String(VENDARIA_VERSION), platform::ExecutableFolder()));
        std::unique_ptr<LauncherWindows> windows;
        try {
            windows = std::make_unique<LauncherWindows>();
            if (windowsCreated)
                windowsCreated(windows->MainFormFG());
            app.exec();
        } catch (const platform::Exception& e) {
            platform::ShowExceptionBox(e.Message());
        } catch (...) {
            platform::ShowExceptionBox(QString());
        }
        windows.reset();
        platform::SupportLog::WriteExit(0, QStringLiteral("window closed"));
    } catch (const platform::Exception& e) {
        platform::ShowExceptionBox(e.Message());
    } catch (...) {
        platform::ShowExceptionBox(QString());
    }
    return 0;
}
