#pragma once

#include <QString>

// The settings record's resource number in a stamped launcher.
constexpr quint16 kSettingsResource = 64832;

// True when the file is a launcher that carries its settings (a valid resource bundle with the settings
// record); only such a launcher may be offered as the self-update.
bool IsStampedLauncher(const QString& path);
