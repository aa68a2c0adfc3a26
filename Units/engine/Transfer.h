#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

typedef void CURL;

// The run's transfer handle, shared by the manifest, self-update and batch requests.
extern CURL* easy;

// Manifest request: the expected size from "Content-Length:" sets both bars' maxima.
std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* driver);
// Manifest request: keeps the body in memory and shows its progress and speed.
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* driver);

// The authorities a transfer trusts: the CA bundle the launcher carries (resource CABUNDLE) when it carries
// one, the system's store otherwise. Set on every handle after it is created or reset; it names the
// launcher and its version as the User-Agent too.
void SetTrustedAuthorities(CURL* handle);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~".
QByteArray Escape(QByteArrayView bytes);

class TDownloaderThread;
// curl_easy_perform, then rethrows an exception that a callback met during the request.
int Perform(TDownloaderThread& driver, CURL* handle);
