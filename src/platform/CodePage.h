#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// The system 8-bit code page: Windows-1252 on every machine, so every player decodes the same way.
QString FromAnsi(QByteArrayView bytes);
// Characters the code page lacks become '?'.
QByteArray ToAnsi(QStringView text);

} // namespace platform
