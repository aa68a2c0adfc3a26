#pragma once

#include "engine/RunView.h"
#include "engine/transfer/SpeedMeter.h"
#include "engine/transfer/Reply.h"
#include "engine/transfer/TransferLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <span>

typedef void CURL;
typedef void CURLM;

// The caption of every box that reports a failed transfer.
inline const QString kUnableToDownload = QStringLiteral("Unable to download...");

// A failed transfer: the status "could not update", and a notice with the text under kUnableToDownload.
void ReportTransferFailure(RunView& run, const QString& text,
                           RunNotice::Kind kind = RunNotice::Kind::TransferFailed);

// Bytes [from, to] of an object; to < 0: to its end.
struct ByteRange {
    std::int64_t from = 0;
    std::int64_t to = -1;
};

// One request as a value: what a Transfer asks the server for.
struct TransferRequest {
    QByteArray address;
    std::optional<ByteRange> range;
    // Only the range will do: a whole body (200) or other bytes end the request as RefusedRange. Otherwise
    // a 200 with the whole object is taken (the receiver learns where its bytes start from BodyStart()).
    bool exactRange = false;
    // Posted when set.
    std::optional<QByteArray> body;
    // More body bytes than this end the request as TooLarge; negative: no limit.
    std::int64_t maxBytes = -1;
    // Said after the request's outcome in the support log when its address does not tell.
    QString logNote;
};

class TransferPool;

// A request handle of a run's pool and the one place where a request's options are set. It never has
// connections of its own: every request goes through its pool's.
class Transfer {
public:
    using WriteFunction = std::size_t (*)(char* data, std::size_t size, std::size_t nmemb, void* receiver);

    // Requests that keep to the pool's limits and end, failed, soon after its stop request answers true.
    explicit Transfer(TransferPool& pool);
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
    // The next request, where its body goes and the authorities it trusts.
    void Prepare(TransferRequest request, WriteFunction write, void* receiver);
    // Where the next request's header lines go (after the transfer has read them itself).
    void ReceiveHeaders(WriteFunction header, void* receiver);

    // Performs the request through the pool, then rethrows an exception that a callback kept in `pending`
    // meanwhile.
    TransferReply Perform(std::exception_ptr& pending);

    // A receiver ends the request with this kind (TooLarge, RefusedRange...) before it returns 0.
    void EndAs(ReplyKind kind) { reply_.kind = kind; }
    // The object's offset of the first body byte: the reply's Content-Range start, 0 for a whole body.
    std::int64_t BodyStart() const;
    // The reply so far, or as it ended.
    const TransferReply& Reply() const { return reply_; }
    // The HTTP status of the last request (0 when none came).
    long Status() const;

    // The transfer library's progress callback, at least every kWatchInterval while a request runs: false
    // ends the request, when a stop was asked for or nothing has moved for longer than limits.silence.
    bool Watch(std::int64_t bytesMoved);

    // The current request.
    const TransferRequest& Request() const { return request_; }
    TransferPool& Pool() const { return pool_; }
    TransferLimits limits;
    // Asked while a request runs; empty: requests are never stopped.
    std::function<bool()> stopRequested;

    // How often a running request looks at the stop request and the silence limit.
    static constexpr std::chrono::milliseconds kWatchInterval{100};

private:
    friend class TransferPool;
    static std::size_t Headers(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t Body(char* data, std::size_t size, std::size_t count, void* self);
    // Whether the reply's status and range are what the request can take, on its first body byte.
    bool Accepts();
    // The request has ended with the library's code: the reply's kind from it, when none was set.
    void Conclude(int code);
    // Writes the request's outcome to the support log.
    void LogRequest() const;
    // The silence limit counts from now; the reply starts empty.
    void Start();

    TransferPool& pool_;
    CURL* easy = nullptr;
    TransferRequest request_;
    TransferReply reply_;
    WriteFunction write_ = nullptr;
    void* receiver_ = nullptr;
    WriteFunction header_ = nullptr;
    void* headerReceiver_ = nullptr;
    bool checked_ = false;
    // The Range option's text, kept while the request runs.
    QByteArray rangeText;
    // libcurl's own words on a failure (CURL_ERROR_SIZE).
    char errorText[256] = {};
    std::int64_t lastMoved = -1;
    std::chrono::steady_clock::time_point lastActivity;
};

// Which part of a run a request serves, for the stalls it may wait out.
enum class Route { Run, Bz2, Zstd };

// When a request is asked again: a cut reply, a 5xx, 429 or 503, and a stall once per run and route (the
// zstd route none: its fallback is the .bz2 route); each request at most `retries` times in a row without
// getting further. The wait is exponential with full jitter, or the server's Retry-After up to a cap.
struct RetryPolicy {
    int retries = 2;
    std::chrono::milliseconds base{200};
    std::chrono::milliseconds cap{4000};
    std::chrono::seconds retryAfterCap{30};
    int stallsPerRoute = 1;

    // A reply worth another try, stalls aside.
    static bool Transient(const TransferReply& reply);
    // The wait before retry number `retry` (0 for the first).
    std::chrono::milliseconds Delay(const TransferReply& reply, int retry, std::mt19937_64& random) const;
};

// A run's connections: one multi handle on the driver's thread, keep-alive, at most four connections to a
// host. Every request of the run goes through it, one at a time or several side by side; it also holds the
// run's retry policy and the random source of its jitter.
class TransferPool {
public:
    static constexpr long kHostConnections = 4;
    static constexpr long kTotalConnections = 8;

    TransferPool(TransferLimits limits, std::function<bool()> stopRequested, RetryPolicy policy = {});
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // Performs the prepared request of each transfer, each as Transfer::Perform would (its limits, the stop
    // request, its log line). As each ends, `ended` gets it and its reply, and answers true when it has
    // prepared that transfer for another request. Returns when none is left; false when the library could
    // not take a request (each transfer not ended then ends as ConnectFailed).
    bool Perform(std::span<Transfer* const> transfers,
                 const std::function<bool(Transfer&, const TransferReply&)>& ended);

    // Whether the request whose reply this is goes again, after the policy's wait; `retries` counts the
    // tries so far in a row (the caller sets it to 0 when a try got further). False without waiting when
    // the policy says no, false when a stop came during the wait.
    bool Retry(const TransferReply& reply, Route route, int& retries);

    const TransferLimits& Limits() const { return limits_; }
    const std::function<bool()>& StopRequested() const { return stopRequested_; }
    const RetryPolicy& Policy() const { return policy_; }

private:
    CURLM* multi_ = nullptr;
    TransferLimits limits_;
    std::function<bool()> stopRequested_;
    RetryPolicy policy_;
    std::mt19937_64 random_;
    int stallsLeft_[3] = {};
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
