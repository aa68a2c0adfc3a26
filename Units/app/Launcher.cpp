#include "Units/window/MainWnd.h"
#include "Units/window/MainWndTestHook.h"
#include "platform/Exception.h"
#include "platform/gui/MessageBoxDialog.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any window exists, so it works without a display; other arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vendaria-launcher " VENDARIA_VERSION);
            return 0;
        }
    }
    try {
        QApplication app(argc, argv);
        platform::InstallMessageBoxDialog();
        try {
            TMainForm::CreateForm(MainForm, nullptr);
            TMainForm::CreateForm(MainFormFG, MainForm);
            InstallStartPressHook(MainFormFG);
            app.exec();
        } catch (const platform::Exception& e) {
            platform::ShowExceptionBox(e.Message());
        } catch (...) {
            platform::ShowExceptionBox(QString());
        }
        // The foreground first: it waits for a run that is still going on, serving its window calls.
        delete MainFormFG;
        delete MainForm;
    } catch (const platform::Exception& e) {
        platform::ShowExceptionBox(e.Message());
    } catch (...) {
        platform::ShowExceptionBox(QString());
    }
    return 0;
}
