/*
 * Registers the recorder as handler for five URL schemes and unregisters them on destruction, so
 * Qt is not left calling a dead object.
 */
#include "tests/support/url_recorder.h"

#include <QDesktopServices>

namespace {
constexpr const char* kSchemes[] = {"http", "https", "mailto", "file", "smb"};
}

UrlRecorder::UrlRecorder() {
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
}

UrlRecorder::~UrlRecorder() {
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}
