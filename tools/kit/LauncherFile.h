#pragma once

#include "platform/ResourceBundle.h"

#include <QString>

#include <stdexcept>

// Failures the kit reports with exit code 1.
struct KitError : std::runtime_error {
    explicit KitError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A launcher executable opened for editing its resources.
class LauncherFile {
public:
    // Throws KitError when the file is missing, unreadable, not a launcher or has a damaged bundle.
    explicit LauncherFile(const QString& path);

    platform::ResourceBundle& Bundle() { return bundle_; }
    // Writes the base bytes and the bundle to a temporary file in the same folder and renames it over the
    // original, keeping its mode bits. Throws KitError.
    void Save() const;

private:
    QString path_;
    QByteArray base_;
    platform::ResourceBundle bundle_;
};
