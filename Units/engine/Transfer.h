#pragma once

#include "Units/engine/RunView.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

typedef void CURL;

// The caption of every box that reports a failed transfer.
inline const QString kUnableToDownload = QStringLiteral("Unable to download...");

// A failed transfer: tag 3, a box with the text under kUnableToDownload, applied.
void ReportTransferFailure(RunView& run, const QString& text);

// A transfer handle and the one place where a request's options are set. The run's handle serves the
// manifest, self-update and batch requests; a file fetched on its own has a handle of its own.
class Transfer {
public:
    using WriteFunction = std::size_t (*)(char* data, std::size_t size, std::size_t nmemb, void* receiver);

    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Makes the handle; false when the library cannot.
    bool Create();
    // Frees the handle (nothing when there is none).
    void Release();
    bool Exists() const { return easy != nullptr; }

    // Forgets every option of the previous request.
    void Reset();
    // The next request: its address (kept in url while the request runs), where its body goes, and the
    // authorities it trusts.
    void Prepare(const QByteArray& address, WriteFunction write, void* receiver);
    // Where the next request's header lines go.
    void ReceiveHeaders(WriteFunction header, void* receiver);
    // The next request posts these bytes (kept alive by the caller until it ends).
    void Post(const QByteArray& body);

    // Performs the request, then rethrows an exception that a callback kept in `pending` meanwhile.
    int Perform(std::exception_ptr& pending);

    // Address of the current request.
    QByteArray url;

private:
    // Writes the request's outcome to the support log.
    void LogRequest(int result) const;

    CURL* easy = nullptr;
    // libcurl's own words on a failure (CURL_ERROR_SIZE).
    char errorText[256] = {};
};

// Receives files.xml into memory and shows its progress and speed.
struct ManifestReceiver {
    explicit ManifestReceiver(RunView& run);

    RunView& run;
    QByteArray manifest;
    std::int64_t sampleStart = 0;
    std::int64_t sampleNow = 0;
    const std::int64_t frequency;
    // An exception met inside a callback; the request's caller rethrows it.
    std::exception_ptr pendingException;
};

// Manifest request: the expected size from "Content-Length:" sets both bars' maxima.
std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* receiver);
// Manifest request: keeps the body in memory and shows its progress and speed.
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* receiver);

// The authorities a transfer trusts: the CA bundle the launcher carries (resource CABUNDLE) when it carries
// one, the system's store otherwise.
void SetTrustedAuthorities(CURL* handle);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~".
QByteArray Escape(QByteArrayView bytes);
