#pragma once

#include "engine/transfer/Reply.h"

#include <QString>

// Why a file of the zstd route was handed to the .bz2 route: what ended its last way.
enum class FallbackReason {
    Reply,          // a request's reply (its kind and status say which)
    BadIndex,       // the index does not parse or describes another file
    DigestMismatch, // the bytes that came are not the entry's: a damaged chunk, pack or object
    PatchFailed,    // the patch gave other bytes than the entry's
    Unreachable,    // the release's objects stalled or could not be reached earlier in the run
    DiskFailure,    // the working file could not be written or placed
};
const char* FallbackReasonName(FallbackReason reason);

struct PackFallback {
    QString path;
    FallbackReason reason = FallbackReason::Reply;
    ReplyKind reply = ReplyKind::Ok; // Reply: the kind that ended the request
    long status = 0;                 // Reply: its HTTP status
};
