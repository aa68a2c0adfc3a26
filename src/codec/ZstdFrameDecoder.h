#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One frame of a run of independent zstd frames, as the pack's index gives it.
struct ZstdFrameSize {
    std::uint32_t compressed = 0; // the frame's bytes in the input
    std::uint32_t raw = 0;        // what it must decode to, exactly
};

enum class ZstdStatus {
    Ok,
    Corrupt,         // a frame does not decode, decodes to another size, or fails the chunk check
    UnexpectedEof,   // the input ended inside the frames
    ExtraInput,      // bytes after the last frame
    Stopped,         // Stop() was called, or abandonWait said so
    ConsumerStopped, // the consumer returned false
};

struct ZstdResult {
    ZstdStatus status = ZstdStatus::Ok;
    // Frames handed to the consumer, counted from the options' firstFrame.
    std::size_t framesDelivered = 0;
    // Corrupt: the frame that failed, and why.
    std::size_t failedFrame = 0;
    std::string message;
};

// Receives the decoded chunks in order, always on the decoder's single delivery thread. False stops
// decoding with ZstdStatus::ConsumerStopped.
class ZstdChunkConsumer {
public:
    virtual ~ZstdChunkConsumer() = default;
    virtual bool Chunk(std::size_t frame, const char* data, std::size_t length) = 0;
};

// Memory: the compressed bytes of at most (2 x threads + 2) frames in flight and their decoded chunks (a
// frame longer than ZSTD_COMPRESSBOUND of its raw size is refused before its bytes are held); a
// frame decodes into exactly its raw size, so a frame that claims little and holds much cannot grow it.
struct ZstdDecoderOptions {
    int threads = 0; // worker threads; 0 = one per core
    // Run on the worker that decoded the chunk, before it is delivered: false makes the frame Corrupt. Lets
    // the caller hash chunks on every core.
    std::function<bool(std::size_t frame, const char* data, std::size_t length)> checkChunk;
    // Asked about every 100 ms while Push waits for room, under the decoder's lock (it must not call the
    // decoder): true stops decoding, as Stop() does.
    std::function<bool()> abandonWait;
    // The input starts at this frame (a pack resumed at a whole chunk).
    std::size_t firstFrame = 0;
};

// Decodes a pack, a run of independent zstd frames whose sizes are known, on every core: the producer
// (the transfer thread) pushes bytes as they arrive, each complete frame is decoded by a worker, and the
// chunks reach the consumer in order on one delivery thread. Back-pressure is a blocking Push.
class ZstdFrameDecoder {
public:
    ZstdFrameDecoder(std::vector<ZstdFrameSize> frames, ZstdChunkConsumer& consumer,
                     const ZstdDecoderOptions& options = {});
    // Stops and joins every thread.
    ~ZstdFrameDecoder();
    ZstdFrameDecoder(const ZstdFrameDecoder&) = delete;
    ZstdFrameDecoder& operator=(const ZstdFrameDecoder&) = delete;

    // Takes the bytes (any length), blocking while the bounds are reached. False once decoding has failed
    // or stopped, or after Finish.
    bool Push(const char* data, std::size_t length);
    // The input is complete: waits until everything is delivered and returns the outcome.
    ZstdResult Finish();
    // Stops decoding from any thread; Finish then reports Stopped unless it had already ended otherwise.
    void Stop();
    ZstdResult Result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
