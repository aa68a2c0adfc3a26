#pragma once

#include <QByteArray>
#include <QString>

// Why the launcher could not receive a file of this relative path (raw bytes from the disk, '/'
// separated); empty when it can. The path must then be taken with QString::fromUtf8.
QString NameProblem(const QByteArray& relativePath);

// The key under which the launcher treats two paths as the same file: letter case does not count.
QString CaseKey(const QString& relativePath);
