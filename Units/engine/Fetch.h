#pragma once

#include "Units/engine/DownloaderThread.h"

#include <QByteArray>
#include <QString>

// Brings every record of the download list onto the disk: files above SingleFileLimit one request each,
// the others in batches through "download.php". True when every file came (or there was none); false
// after the failure has been shown.
bool FetchFiles(TDownloaderThread& driver, DownloadList& list);

// Creates every folder the list's paths name, parents first. A folder that cannot be created ends the
// program after a box.
void CreateDirectories(const DownloadList& list);

// bzip2 of the bytes into a buffer of the size the library documents as sufficient.
QByteArray CompressBuffer(const char* source, unsigned int length, int blockSize100k, int verbosity,
                          int workFactor);

// The request forms, for the fetch and its tests.
// "<path>.bz2*<path>.bz2" of the records [first, last], paths as UTF-8 with their backslashes.
QByteArray BatchListText(const DownloadList& list, std::size_t first, std::size_t last);
// "files=" and the compressed, percent-encoded list.
QByteArray BatchRequestBody(const QByteArray& listText);
// The base address, the escaped path with "/" for "\", and ".bz2"; "%2F" left as "/".
QByteArray SingleFileAddress(const QString& address, const QString& path);
