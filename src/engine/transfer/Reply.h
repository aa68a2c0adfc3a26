#pragma once

#include <QByteArrayView>

#include <chrono>
#include <cstdint>
#include <optional>

// How a request ended, whoever ended it.
enum class ReplyKind {
    Ok,           // the reply came whole with a 2xx status
    HttpError,    // a status other than 2xx (its body, if any, went to the receiver unless a range was asked)
    Cut,          // the reply ended early or the connection was lost
    Stalled,      // nothing moved for longer than the silence limit
    TooLarge,     // more bytes than the request allows
    RefusedRange, // a range answered with other bytes (or a whole body where only the range would do)
    Stopped,      // the run is stopping
    ConnectFailed, // no connection to the server
    Abandoned,     // the receiver took no more: it had what it wanted, or the bytes were of no use
};
// The kind's name for the support log and test messages.
const char* ReplyKindName(ReplyKind kind);

// "bytes A-B/N" (N may be "*"), or "bytes */N" (first and last -1). Nothing when the value is none of these.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(QByteArrayView value);

// How a request went: the reply as a value.
struct TransferReply {
    ReplyKind kind = ReplyKind::Ok;
    long status = 0;
    // The Content-Range the (last) reply carried.
    std::optional<ContentRange> contentRange;
    // Body bytes received.
    std::int64_t bytes = 0;
    // The wait a 429 or 503 asked for (Retry-After, seconds or a date); 0 without one.
    std::chrono::seconds retryAfter{0};
    // The transfer library's code (CURLE_OK when it saw no error).
    int code = 0;

    bool Ok() const { return kind == ReplyKind::Ok; }
};
