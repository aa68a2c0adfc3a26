#pragma once

#include "engine/RunView.h"
#include "engine/transfer/SpeedMeter.h"
#include "engine/transfer/TransferLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>

typedef void CURL;
typedef void CURLM;

// The caption of every box that reports a failed transfer.
inline const QString kUnableToDownload = QStringLiteral("Unable to download...");

// A failed transfer: the status "could not update", and a notice with the text under kUnableToDownload.
void ReportTransferFailure(RunView& run, const QString& text,
                           RunNotice::Kind kind = RunNotice::Kind::TransferFailed);

// A transfer handle and the one place where a request's options are set. The run's handle serves the
// manifest, self-update and batch requests; a file fetched on its own has a handle of its own.
class Transfer {
public:
    using WriteFunction = std::size_t (*)(char* data, std::size_t size, std::size_t nmemb, void* receiver);

    Transfer() = default;
    // Requests that keep to these limits and end, failed, soon after stopRequested answers true.
    Transfer(TransferLimits limits, std::function<bool()> stopRequested);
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
    // The next request asks for its body from this byte on (0: all of it). A server that answers with
    // anything but that part fails the request with CURLE_RANGE_ERROR.
    void ResumeFrom(std::int64_t offset);
    // The next request asks for bytes [from, to] of its body, to the end when `to` is negative. The server
    // may answer with all of it (200) instead: the caller looks at Status().
    void Range(std::int64_t from, std::int64_t to);
    // The next request posts these bytes (kept alive by the caller until it ends).
    void Post(const QByteArray& body);

    // Performs the request, then rethrows an exception that a callback kept in `pending` meanwhile. A
    // request stopped or past its limits ends with CURLE_ABORTED_BY_CALLBACK or CURLE_OPERATION_TIMEDOUT.
    int Perform(std::exception_ptr& pending);

    // The transfer library's progress callback, at least every kWatchInterval while a request runs: false
    // ends the request, when a stop was asked for or nothing has moved for longer than limits.silence.
    bool Watch(std::int64_t bytesMoved);

    // The HTTP status of the last request (0 when none came).
    long Status() const;

    // Address of the current request.
    QByteArray url;
    // Said after the request's outcome in the support log: what the request asked for when its address
    // does not tell.
    QString logNote;
    TransferLimits limits;
    // Asked while a request runs; empty: requests are never stopped.
    std::function<bool()> stopRequested;

    // How often a running request looks at the stop request and the silence limit.
    static constexpr std::chrono::milliseconds kWatchInterval{100};

private:
    friend class TransferGroup;
    // Writes the request's outcome to the support log.
    void LogRequest(int result) const;
    // The silence limit counts from now.
    void StartWatch();

    CURL* easy = nullptr;
    // The Range option's text, kept while the request runs.
    QByteArray rangeText;
    // libcurl's own words on a failure (CURL_ERROR_SIZE).
    char errorText[256] = {};
    // Runs the one request, so the wait for data can be cut to kWatchInterval.
    CURLM* multi = nullptr;
    std::int64_t lastMoved = -1;
    std::chrono::steady_clock::time_point lastActivity;
};

// Requests of several transfers performed at once on this thread, over connections the group keeps alive
// from one Perform to the next.
class TransferGroup {
public:
    TransferGroup();
    ~TransferGroup();
    TransferGroup(const TransferGroup&) = delete;
    TransferGroup& operator=(const TransferGroup&) = delete;

    // Performs the prepared request of each transfer, each as Transfer::Perform would (its limits, the stop
    // request, its log line). As each ends, `ended` gets it and its result, and answers true when it has
    // prepared that transfer for another request. Returns when none is left; false when the library could
    // not take a request (each transfer not ended then is ended with CURLE_FAILED_INIT).
    bool Perform(std::span<Transfer* const> transfers,
                 const std::function<bool(Transfer&, int result)>& ended);

private:
    CURLM* multi = nullptr;
};

// Receives files.xml into memory and tells its progress and speed.
struct ManifestReceiver {
    explicit ManifestReceiver(RunView& run);

    RunView& run;
    QByteArray manifest;
    // From "Content-Length:"; below 0 when the reply gave none.
    std::int64_t expected = -1;
    // Restarted just before the request.
    SpeedMeter meter;
    // An exception met inside a callback; the request's caller rethrows it.
    std::exception_ptr pendingException;
};

// Manifest request: the expected size from "Content-Length:" sets both bars' maxima.
std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* receiver);
// Manifest request: keeps the body in memory and shows its progress and speed.
std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* receiver);

// The authorities a transfer trusts: the CA bundle the launcher carries (resource CABUNDLE) when it carries
// one, the system's store otherwise. Set on every handle after it is created or reset; it names the
// launcher and its version as the User-Agent too.
void SetTrustedAuthorities(CURL* handle);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~".
QByteArray Escape(QByteArrayView bytes);
