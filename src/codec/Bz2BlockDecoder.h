#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Outcome codes; the libbz2 ones keep libbz2's values so callers can show them as they always did.
enum class Bz2Status : int {
    Ok = 0,         // BZ_OK
    DataError = -4, // BZ_DATA_ERROR: a bad block, a block or combined CRC mismatch
    DataErrorMagic =
        -5,        // BZ_DATA_ERROR_MAGIC: a stream should start here and the bytes are not "BZh1".."BZh9"
    MemError = -3, // BZ_MEM_ERROR
    UnexpectedEof = -7,    // BZ_UNEXPECTED_EOF: the input ended inside a stream
    SizeExceeded = -100,   // a stream decoded to more than its bound; output stopped at the bound
    Stopped = -101,        // Stop() was called
    ConsumerStopped = -102 // the consumer returned false
};

// Where decoding can continue after a completed block: what a partial download keeps to resume.
struct Bz2ResumePoint {
    int streamIndex = 0;
    int level = 9; // the digit of the stream's "BZh" header
    std::int64_t nextBlockBit =
        0;                    // bit offset of the next block (or of the end marker), from the stream start
    std::int64_t decoded = 0; // decoded bytes of this stream delivered so far
    std::uint32_t combinedCrc = 0; // the stream's combined CRC over the blocks delivered so far
};

// Receives the decoded data in stream order, always on the decoder's single delivery thread. Returning
// false from any call stops decoding with Bz2Status::ConsumerStopped.
class Bz2Consumer {
public:
    virtual ~Bz2Consumer() = default;
    // A stream starts. Returns the most bytes it may decode to, or a negative value for no bound.
    virtual std::int64_t StreamStart(int streamIndex) = 0;
    virtual bool Data(const char* data, std::size_t length) = 0;
    // Every byte of a block has been handed over by Data.
    virtual bool BlockEnd(const Bz2ResumePoint& point) = 0;
    // The stream ended and its combined CRC matched.
    virtual bool StreamEnd(int streamIndex) = 0;
};

// Memory: at most maxBufferedInput (+64 KiB) compressed bytes, (2 x threads + 2) blocks of at most
// maxHeldBlockOutput decoded bytes waiting for the consumer, and per thread one libbz2 state and copy of
// a block.
struct Bz2DecoderOptions {
    int threads = 0;                           // worker threads; 0 = one per core
    std::size_t maxBufferedInput = 16u << 20;  // compressed bytes held before Push blocks (3 MiB at least)
    std::size_t maxHeldBlockOutput = 4u << 20; // a block decoding to more is decoded again, streamed
    // Asked about every 100 ms while Push waits for room, under the decoder's lock (it must not call the
    // decoder): true stops decoding, as Stop() does. Lets the producer keep its own limits while it waits.
    std::function<bool()> abandonWait;
    // Continue a stream from a resume point: the input then starts at byte nextBlockBit / 8 of that stream.
    bool resume = false;
    Bz2ResumePoint resumeFrom;
};

struct Bz2Result {
    Bz2Status status = Bz2Status::Ok;
    int streamsCompleted = 0;
    // Offset in the input (bytes) of the stream start that failed or of the failing block's first byte.
    std::int64_t errorOffset = 0;
    // DataErrorMagic: the bytes found where a stream should start (the server's text reply); other data
    // errors: the first bytes of the failing block. At most 64 KiB.
    std::string errorBytes;
};

// Decodes a run of bzip2 streams on every core: the producer (the transfer thread) pushes bytes as they
// arrive; block boundaries are found in the bits, each block is re-wrapped as a one-block stream and
// decoded by libbz2 on a worker pool, and the output reaches the consumer in order on one delivery
// thread. Back-pressure is a blocking Push: it waits while the buffered input or the blocks in flight are
// at their bound, so the transfer thread's write callback simply takes longer (no curl pause needed).
class Bz2BlockDecoder {
public:
    Bz2BlockDecoder(Bz2Consumer& consumer, const Bz2DecoderOptions& options = {});
    // Stops and joins every thread.
    ~Bz2BlockDecoder();
    Bz2BlockDecoder(const Bz2BlockDecoder&) = delete;
    Bz2BlockDecoder& operator=(const Bz2BlockDecoder&) = delete;

    // Takes the bytes (any length), blocking while the bounds are reached. Returns false once decoding
    // has failed or stopped, or after Finish (Result() tells why): the request should then fail.
    bool Push(const char* data, std::size_t length);
    // The input is complete: waits until everything is delivered and returns the outcome. A run that
    // ends between streams (or is empty) is Ok; one that ends inside a stream is UnexpectedEof.
    Bz2Result Finish();
    // Stops decoding from any thread; threads end promptly. Finish() then reports Stopped unless it had
    // already ended otherwise.
    void Stop();
    // The outcome so far (Ok while running without failure).
    Bz2Result Result() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
