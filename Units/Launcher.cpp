#include "Units/Settings.h"
#include "platform/Process.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The background window's first step: without settings there is nothing to run.
    if (!LoadSettings())
        platform::ExitProcess(1);
    return app.exec();
}
