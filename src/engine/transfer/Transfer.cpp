/*
 * Runs HTTP requests over libcurl and reduces each to one TransferReply. A caller creates the
 * handle, resets and prepares it, then performs it alone or with others through the pool's multi
 * loop. While it runs, Headers notes the Content-Range, Body checks status and range once before
 * the receiver gets bytes, and Watch ends silent or stopped requests. Whichever of them ends a
 * request writes the kind first, and Conclude works out the rest from libcurl's code. Retry
 * decides whether and when a caller may ask again. The manifest's callbacks, the certificate setup
 * and percent-encoding stand beside this.
 */
#include "engine/transfer/Transfer.h"

#include "platform/Counter.h"
#include "platform/Resources.h"
#include "platform/SupportLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

static_assert(CURL_ERROR_SIZE == 256, "Transfer::errorText has libcurl's size");

namespace {

// scanf's "%Ld": leading white space, an optional sign, decimal digits. Nothing when there is no number.
std::optional<std::int64_t> ReadNumber(const char* p, const char* end) {
    // The cast matters: isspace and isdigit are undefined for a negative char, which a header byte
    // above 127 can be.
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool overflow = false;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const int digit = *p - '0';
        // Tested before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a next digit 7 still fits the limit 9223372036854775807, while 8 sets the
        // flag.
        if (value > (limit - digit) / 10)
            overflow = true; // saturates, as strtoll does
        else
            value = value * 10 + digit;
    }
    // The digits of the most negative number also land here, one above the limit, and give exactly
    // that number.
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min() : limit;
    return negative ? -value : value;
}

// Bytes sent and received are added, so a long upload counts as movement too. A nonzero return
// makes libcurl abort the request.
int TransferProgress(void* transfer, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    return static_cast<Transfer*>(transfer)->Watch(static_cast<std::int64_t>(downloaded + uploaded)) ? 0 : 1;
}

} // namespace

// The status changes in either case; only the notice depends on whether the run is stopping.
void ReportTransferFailure(RunView& run, const QString& text, RunNotice::Kind kind) {
    run.Status(RunStatus::CouldNotUpdate);
    // A request ended by a stop request failed on purpose: the launcher is closing, and no one is there to
    // answer a box.
    if (!run.StopRequested())
        run.Report(RunNotice{kind, text, kUnableToDownload, platform::MbIcon::Error, {}, 0});
}

const char* ReplyKindName(ReplyKind kind) {
    // Without a default case, a compiler that checks switches can point out a kind added to the
    // enum but not here.
    switch (kind) {
    case ReplyKind::Ok:
        return "ok";
    case ReplyKind::HttpError:
        return "HTTP error";
    case ReplyKind::Cut:
        return "cut";
    case ReplyKind::Stalled:
        return "stalled";
    case ReplyKind::TooLarge:
        return "too large";
    case ReplyKind::RefusedRange:
        return "refused range";
    case ReplyKind::Stopped:
        return "stopped";
    case ReplyKind::ConnectFailed:
        return "connect failure";
    case ReplyKind::Abandoned:
        return "abandoned";
    }
    return "?";
}

std::optional<ContentRange> ParseContentRange(QByteArrayView value) {
    value = value.trimmed();
    if (!value.startsWith("bytes ") && !value.startsWith("bytes="))
        return std::nullopt;
    value = value.sliced(6).trimmed();
    const qsizetype slash = value.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArrayView span = value.first(slash).trimmed();
    const QByteArrayView size = value.sliced(slash + 1).trimmed();
    ContentRange range;
    bool ok = true;
    if (size != "*") {
        range.total = size.toLongLong(&ok);
        if (!ok || range.total < 0)
            return std::nullopt;
    }
    if (span == "*")
        return range.total >= 0 ? std::optional(range) : std::nullopt;
    // A dash at position 0 means the first number is missing or negative, so it is refused along
    // with no dash at all.
    const qsizetype dash = span.indexOf('-');
    if (dash <= 0)
        return std::nullopt;
    bool firstOk = false, lastOk = false;
    range.first = span.first(dash).toLongLong(&firstOk);
    range.last = span.sliced(dash + 1).toLongLong(&lastOk);
    // Both ends are inclusive: of 500 bytes the last is 499, so "0-500/500" is refused. With an
    // unknown total of -1 that comparison is left out.
    if (!firstOk || !lastOk || range.first < 0 || range.last < range.first ||
        (range.total >= 0 && range.last >= range.total))
        return std::nullopt;
    return range;
}

// Only failures that may pass by themselves: a cut, any 5xx, or 429. A 404 would be the same next
// time, and a stall is handled in Retry, where it has an allowance of its own.
bool RetryPolicy::Transient(const TransferReply& reply) {
    if (reply.kind == ReplyKind::Cut)
        return true;
    return reply.kind == ReplyKind::HttpError && (reply.status >= 500 || reply.status == 429);
}

// The server's own wait wins over the random one, but never beyond retryAfterCap, so a reply
// asking for an hour cannot hold the run that long.
std::chrono::milliseconds RetryPolicy::Delay(const TransferReply& reply, int retry,
                                             std::mt19937_64& random) const {
    if ((reply.status == 429 || reply.status == 503) && reply.retryAfter.count() > 0)
        return std::min<std::chrono::milliseconds>(reply.retryAfter, retryAfterCap);
    // Full jitter: anywhere up to the exponential bound, so clients cut off together do not come back
    // together.
    const std::int64_t bound = std::min<std::int64_t>(cap.count(), base.count() << std::clamp(retry, 0, 20));
    // With a base of 500 ms and a cap of 8000 ms, retry 3 draws from 0 to 4000 and retry 5 from 0
    // to 8000. The clamp on the shift keeps a large retry count from shifting out of the integer's
    // range.
    return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, bound)(random));
}

Transfer::Transfer(TransferPool& pool)
    : limits(pool.Limits()), stopRequested(pool.StopRequested()), pool_(pool) {}

Transfer::~Transfer() {
    Release();
}

// Any earlier handle is freed first, so a second call replaces it rather than leaking it. False
// leaves easy null, which the pool's Perform turns into a failed request.
bool Transfer::Create() {
    Release();
    easy = curl_easy_init();
    return easy != nullptr;
}

void Transfer::Release() {
    if (easy != nullptr)
        curl_easy_cleanup(easy);
    easy = nullptr;
}

// Options go back to libcurl's defaults while the handle keeps its live connections. The handle is
// reset before request_ is cleared, because it may still point into the old body. Header receivers
// are dropped too, so ReceiveHeaders has to come after this.
void Transfer::Reset() {
    curl_easy_reset(easy);
    request_ = TransferRequest();
    header_ = nullptr;
    headerReceiver_ = nullptr;
}

void Transfer::Prepare(TransferRequest request, WriteFunction write, void* receiver) {
    // The request is kept as a member because libcurl does not copy the bytes given as
    // CURLOPT_POSTFIELDS: the body has to live until the transfer is over.
    request_ = std::move(request);
    write_ = write;
    receiver_ = receiver;
    curl_easy_setopt(easy, CURLOPT_URL, request_.address.constData());
    // libcurl calls this class's own callbacks, which check the reply before passing anything on
    // to write_ and header_.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Headers);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    SetTrustedAuthorities(easy);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // Progress calls are off by default; without this line Watch would not be asked, and neither
    // the silence limit nor a stop request would end a transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (request_.range) {
        const ByteRange& r = *request_.range;
        // From 100 to 199 becomes "100-199"; with `to` at -1 it becomes "100-", everything from
        // byte 100 on.
        rangeText = QByteArray::number(static_cast<qlonglong>(r.from)) + '-' +
                    (r.to >= 0 ? QByteArray::number(static_cast<qlonglong>(r.to)) : QByteArray());
        curl_easy_setopt(easy, CURLOPT_RANGE, rangeText.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
    }
    if (request_.body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size is given explicitly because the body may hold zero bytes, at which libcurl
        // would otherwise stop measuring.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body->constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
}

void Transfer::ReceiveHeaders(WriteFunction header, void* receiver) {
    header_ = header;
    headerReceiver_ = receiver;
}

std::size_t Transfer::Headers(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    // Forgetting the earlier range here keeps a value from a previous set of headers from vouching
    // for a later reply.
    if (line.startsWith("HTTP/")) {
        // A new reply's headers (after a redirect or a 100 Continue).
        t.reply_.contentRange.reset();
    } else if (line.size() > 14 &&
               QByteArrayView(line.first(14)).compare("content-range:", Qt::CaseInsensitive) == 0) {
        // 14 is the length of "content-range:". Header names have no fixed case, hence the
        // comparison above. A malformed value leaves contentRange empty, which Accepts treats as
        // no range.
        t.reply_.contentRange = ParseContentRange(line.sliced(14));
    }
    return t.header_ != nullptr ? t.header_(data, size, count, t.headerReceiver_) : length;
}

// Judges the reply by status and range, and returns whether the body may go to the receiver. The
// two answers can differ: an error page for a request without a range is recorded as HttpError and
// still passed on.
bool Transfer::Accepts() {
    reply_.status = Status();
    // Redirects are not followed: a 3xx is no object either.
    if (reply_.status < 200 || reply_.status >= 300) {
        reply_.kind = request_.range && reply_.status == 416 ? ReplyKind::RefusedRange : ReplyKind::HttpError;
        // A range reader has no use for an error page; a whole body's receiver may show it.
        return !request_.range;
    }
    if (!request_.range)
        return true;
    // A 206 counts only if it starts at the byte asked for. Asked from 1000, a reply "bytes
    // 0-999/5000" is refused, since its bytes would be written at the wrong place.
    if (reply_.status == 206) {
        if (reply_.contentRange && reply_.contentRange->first == request_.range->from)
            return true;
    } else if (!request_.exactRange) {
        // The server ignored the range and sends the whole object. A caller that did not insist on
        // the range takes it and learns from BodyStart that the data begins at 0.
        return true;
    }
    reply_.kind = ReplyKind::RefusedRange;
    return false;
}

// Offset within the object of the first body byte: the range's start for a 206, 0 for a whole
// body.
std::int64_t Transfer::BodyStart() const {
    return reply_.status == 206 && reply_.contentRange ? reply_.contentRange->first : 0;
}

std::size_t Transfer::Body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // Checked at the first body bytes, when the headers are in, and once per request. Returning 0
    // makes libcurl end with a write error; the kind Accepts has set survives that in Conclude.
    if (!t.checked_) {
        t.checked_ = true;
        if (!t.Accepts())
            return 0;
    }
    // Checked before the bytes are counted or passed on, so the receiver never gets more than
    // maxBytes. With a limit of 1000 and 900 received, a piece of 200 is refused whole. A negative
    // limit means none.
    if (t.request_.maxBytes >= 0 &&
        t.reply_.bytes + static_cast<std::int64_t>(length) > t.request_.maxBytes) {
        t.reply_.kind = ReplyKind::TooLarge;
        return 0;
    }
    t.reply_.bytes += static_cast<std::int64_t>(length);
    // A receiver that returns less than it was given ends the request with the kind still Ok, and
    // Conclude makes that Abandoned.
    return t.write_ != nullptr ? t.write_(data, size, count, t.receiver_) : length;
}

// Clears what the last run left behind; without it, a repeated request would keep its old kind and
// skip the check in Body. lastMoved starts at -1, a count no transfer has, so the first Watch sees
// movement and the silence is timed from there.
void Transfer::Start() {
    lastMoved = -1;
    lastActivity = std::chrono::steady_clock::now();
    reply_ = TransferReply();
    checked_ = false;
}

// Settles the reply once libcurl is done with the handle. A kind set during the transfer takes
// precedence over the code, because the code only says that a callback refused, not why.
void Transfer::Conclude(int code) {
    reply_.code = code;
    reply_.status = Status();
    curl_off_t retryAfter = 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
        reply_.retryAfter = std::chrono::seconds(retryAfter);
    // Any error while the run is stopping counts as Stopped, so a connection broken at that moment
    // is not reported as a cut.
    if (reply_.kind == ReplyKind::Ok && code != CURLE_OK && stopRequested && stopRequested())
        reply_.kind = ReplyKind::Stopped;
    if (reply_.kind != ReplyKind::Ok)
        return; // set where the request was ended: the body check, the receiver, the watch
    switch (code) {
    case CURLE_OK:
        // An empty body calls no write: status and range are looked at here.
        if (!checked_)
            Accepts();
        return;
    case CURLE_WRITE_ERROR:
        reply_.kind = ReplyKind::Abandoned;
        return;
    case CURLE_RANGE_ERROR:
        reply_.kind = ReplyKind::RefusedRange;
        return;
    case CURLE_ABORTED_BY_CALLBACK:
        reply_.kind = ReplyKind::Stopped;
        return;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_FAILED_INIT:
        reply_.kind = ReplyKind::ConnectFailed;
        return;
    case CURLE_OPERATION_TIMEDOUT:
        // Status 0 means no reply line ever came, so the time ran out before there was a reply;
        // with a status, the reply itself stood still.
        reply_.kind = reply_.status == 0 ? ReplyKind::ConnectFailed : ReplyKind::Stalled;
        return;
    default:
        reply_.kind = ReplyKind::Cut;
        return;
    }
}

// Runs this one transfer to its end on the calling thread. `pending` is where a callback leaves an
// exception, since one must not be thrown through libcurl's C code; it is rethrown here, once
// libcurl has returned.
TransferReply Transfer::Perform(std::exception_ptr& pending) {
    pending = nullptr;
    TransferReply reply;
    Transfer* self = this;
    pool_.Perform(std::span<Transfer* const>(&self, 1), [&](Transfer&, const TransferReply& r) {
        reply = r;
        // False: the pool is not to run the transfer again.
        return false;
    });
    // The exchange empties the slot before throwing, so the same exception cannot surface again on
    // the next request.
    if (pending)
        std::rethrow_exception(std::exchange(pending, nullptr));
    return reply;
}

TransferPool::TransferPool(TransferLimits limits, std::function<bool()> stopRequested, RetryPolicy policy)
    : multi_(curl_multi_init()), limits_(limits), stopRequested_(std::move(stopRequested)), policy_(policy),
      random_(std::random_device{}()) {
    // Without a multi handle the pool still exists, and Perform ends each request as a connect
    // failure.
    if (multi_ != nullptr) {
        // Transfers above these limits are not refused: libcurl holds them back until a connection
        // is free.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kHostConnections);
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kTotalConnections);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kTotalConnections);
    }
    for (int& left : stallsLeft_)
        left = policy_.stallsPerRoute;
    // On this route a stalled reply gets no second try from Retry; a cut or a transient HTTP error
    // still does.
    stallsLeft_[static_cast<int>(Route::Zstd)] = 0;
}

TransferPool::~TransferPool() {
    if (multi_ != nullptr)
        curl_multi_cleanup(multi_);
}

// Returns true after the wait, when the caller should send the request again. `retries` belongs to
// the caller, who may set it back to 0 once a request has made progress; the stall allowance
// belongs to the pool and is shared by all requests on a route.
bool TransferPool::Retry(const TransferReply& reply, Route route, int& retries) {
    if (stopRequested_ && stopRequested_())
        return false;
    int& stalls = stallsLeft_[static_cast<int>(route)];
    const bool stall = reply.kind == ReplyKind::Stalled && stalls > 0;
    // A stall passes only while its route has some left, but both kinds are bound by the retry
    // limit. With a limit of 3, the call that finds `retries` at 3 returns false.
    if ((!stall && !RetryPolicy::Transient(reply)) || retries >= policy_.retries)
        return false;
    if (stall)
        --stalls;
    const auto wait = policy_.Delay(reply, retries, random_);
    ++retries;
    platform::SupportLog::Write(QStringLiteral("%1 reply (status %2): asked again in %3 ms")
                                    .arg(QLatin1String(ReplyKindName(reply.kind)))
                                    .arg(reply.status)
                                    .arg(wait.count()));
    const auto until = std::chrono::steady_clock::now() + wait;
    // Slept in slices of at most kWatchInterval, so a stop request is noticed soon even within a
    // long Retry-After.
    while (std::chrono::steady_clock::now() < until) {
        if (stopRequested_ && stopRequested_())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            Transfer::kWatchInterval, until - std::chrono::steady_clock::now()));
    }
    return true;
}

// Drives all the transfers on the calling thread until none is left. `ended` is called at the end
// of each and may return true, after preparing the transfer anew, to have it run again in the same
// loop. The result is false once libcurl has failed to take or run a request.
bool TransferPool::Perform(std::span<Transfer* const> transfers,
                           const std::function<bool(Transfer&, const TransferReply&)>& ended) {
    std::vector<Transfer*> running;
    bool taken = multi_ != nullptr;
    auto finish = [&](Transfer& transfer, int code) {
        // Conclude comes first: both the log line and `ended` read the finished reply.
        transfer.Conclude(code);
        transfer.LogRequest();
        return ended(transfer, transfer.reply_);
    };
    auto add = [&](Transfer& transfer) {
        transfer.Start();
        // After one failure `taken` stays false, so later transfers are not offered to libcurl but
        // end at once as failed.
        if (taken && transfer.easy != nullptr && curl_multi_add_handle(multi_, transfer.easy) == CURLM_OK) {
            running.push_back(&transfer);
            return;
        }
        taken = false;
        finish(transfer, CURLE_FAILED_INIT); // whatever it answers: the pool cannot take another request
    };
    for (Transfer* transfer : transfers)
        add(*transfer);
    while (!running.empty()) {
        int active = 0;
        if (curl_multi_perform(multi_, &active) != CURLM_OK)
            break;
        // One call to curl_multi_perform can finish several transfers, so the queue is emptied
        // before waiting again.
        while (true) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi_, &left);
            if (message == nullptr)
                break;
            if (message->msg != CURLMSG_DONE)
                continue;
            const auto found = std::find_if(running.begin(), running.end(),
                                            [&](Transfer* t) { return t->easy == message->easy_handle; });
            if (found == running.end())
                continue;
            Transfer& transfer = **found;
            // Copied now because libcurl's message is no longer valid once its handle is removed.
            // `transfer` refers to the object itself, not to the vector's element, and so outlives
            // the erase.
            const int code = message->data.result;
            running.erase(found);
            // Removed before `finish`, as `ended` may prepare the handle again and `add` can only
            // attach one that is detached.
            curl_multi_remove_handle(multi_, transfer.easy);
            if (finish(transfer, code))
                add(transfer);
        }
        if (running.empty())
            break;
        // Woken at least this often, even when no server sends anything, so each Watch is asked.
        if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(Transfer::kWatchInterval.count()),
                            nullptr) != CURLM_OK)
            break;
    }
    // The library failed under way: what still runs ends failed.
    for (Transfer* transfer : std::exchange(running, {})) {
        // `running` was emptied by the exchange, and the handles are detached here, so each
        // transfer still gets its one `ended` call and can be used or freed afterwards.
        curl_multi_remove_handle(multi_, transfer->easy);
        finish(*transfer, CURLE_FAILED_INIT);
        taken = false;
    }
    return taken;
}

// Has to follow Conclude and precede the next Reset, as it reads the finished reply and the
// handle's figures.
void Transfer::LogRequest() const {
    if (!platform::SupportLog::IsOpen())
        return;
    const char* method = nullptr;
    curl_off_t microseconds = 0;
    if (easy != nullptr) {
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_METHOD, &method);
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &microseconds);
    }
    QString line = QStringLiteral("%1 %2: status %3, %4 bytes, %5 s")
                       .arg(QLatin1String(method != nullptr ? method : "GET"),
                            platform::SupportLog::Address(QString::fromLatin1(request_.address)))
                       .arg(reply_.status)
                       .arg(qint64(reply_.bytes))
                       .arg(double(microseconds) / 1e6, 0, 'f', 3);
    if (!request_.logNote.isEmpty())
        line += QStringLiteral(", ") + request_.logNote;
    if (reply_.code != CURLE_OK) {
        // The buffer holds the more precise text but may stay empty; then the general text for the
        // code is used. A body over its limit shows both causes: error 23, a write error, and
        // "(too large)".
        const QString text = errorText[0] != '\0'
                                 ? QString::fromLocal8Bit(errorText).trimmed()
                                 : QString::fromLatin1(curl_easy_strerror(CURLcode(reply_.code)));
        line += QStringLiteral(", error %1: %2").arg(reply_.code).arg(text);
    }
    if (reply_.kind != ReplyKind::Ok)
        line += QStringLiteral(" (%1)").arg(QLatin1String(ReplyKindName(reply_.kind)));
    platform::SupportLog::Write(line);
}

// 0 when there is no handle or no reply has come.
long Transfer::Status() const {
    long status = 0;
    if (easy != nullptr)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// False ends the transfer, with the reason already in reply_. The silence runs from the last
// change in the count: with a limit of 30 s, a single byte at second 29 allows another 30.
bool Transfer::Watch(std::int64_t bytesMoved) {
    if (stopRequested && stopRequested()) {
        reply_.kind = ReplyKind::Stopped;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (bytesMoved != lastMoved) {
        lastMoved = bytesMoved;
        lastActivity = now;
        return true;
    }
    if (now - lastActivity <= limits.silence)
        return true;
    reply_.kind = ReplyKind::Stalled;
    return false;
}

ManifestReceiver::ManifestReceiver(RunView& runView) : run(runView) {}

// libcurl takes any return other than the length as a failure. An exception is therefore stored
// and 0 returned, which ends the request instead of unwinding through C code.
std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* data) {
    auto* receiver = static_cast<ManifestReceiver*>(data);
    const std::size_t length = size * nitems;
    try {
        const QByteArrayView line(buffer, static_cast<qsizetype>(length));
        if (line.contains(QByteArrayView("Content-Length:"))) {
            const qsizetype colon = line.indexOf(':');
            // Without a number after the colon the bars keep their maxima.
            if (const auto n = ReadNumber(buffer + colon + 1, buffer + length)) {
                receiver->expected = *n;
                receiver->run.Progress(RunProgress{RunProgress::Phase::List, 0, *n, 0, *n, 0}, true);
            }
        }
    } catch (...) {
        receiver->pendingException = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* userdata) {
    auto* receiver = static_cast<ManifestReceiver*>(userdata);
    const std::size_t length = size * nmemb;
    try {
        // The whole list is gathered in memory, and its size so far serves as the progress count.
        receiver->manifest.append(data, static_cast<qsizetype>(length));
        const std::int64_t s = receiver->manifest.size();
        RunProgress progress{RunProgress::Phase::List, s, receiver->expected, s, receiver->expected, s};
        // The average since the request started; with no tick elapsed there is no speed to show yet.
        if (const auto speed = receiver->meter.Average(s))
            progress.speed = *speed;
        receiver->run.Progress(progress);
    } catch (...) {
        receiver->pendingException = std::current_exception();
        return 0;
    }
    return length;
}

void SetTrustedAuthorities(CURL* handle) {
    // Set before the bundle is looked for, so it holds even when the function returns early.
    // Without a bundle libcurl keeps its default authorities.
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "vendaria-launcher/" VENDARIA_VERSION);
    const std::optional<QByteArray> bundle = platform::LoadResource(
        platform::ResourceType::RcData, platform::ResourceId::Name(QStringLiteral("CABUNDLE")));
    if (!bundle || bundle->isEmpty())
        return;
    // Copied by libcurl, because `bundle` is gone when this function returns, before the transfer
    // starts.
    curl_blob blob{const_cast<char*>(bundle->constData()), static_cast<std::size_t>(bundle->size()),
                   CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    // libcurl would still read the system's certificate folder beside the bundle: the bundle replaces it.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

// Percent-encodes everything but letters, digits and "-._~", so "a b/c" becomes "a%20b%2Fc". The
// length is passed along, so zero bytes in compressed data are encoded too. An empty result also
// stands for failure.
QByteArray Escape(QByteArrayView bytes) {
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    if (escaped == nullptr)
        return {};
    QByteArray result(escaped);
    // The string is libcurl's allocation and must go back through curl_free, after the copy.
    curl_free(escaped);
    return result;
}
