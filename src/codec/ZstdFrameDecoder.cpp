/*
 * Decodes a run of independent zstd frames in parallel and hands the chunks over in order. Push
 * cuts the input into whole frames and queues them as jobs, workers decode them in whatever order
 * they finish, and the delivery thread picks the results by frame number for the consumer. One
 * mutex guards the queue, the results, the counters and the outcome. Whether a run fails, is
 * stopped or completes, the stopping flag is raised and brings the threads out of their waits. One
 * producer calls Push and then Finish; the destructor joins the threads.
 */
#include "codec/ZstdFrameDecoder.h"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct Job {
    std::size_t frame = 0;
    std::string bytes;
};

// A decoded chunk, or why its frame failed.
struct Decoded {
    std::string bytes;
    bool failed = false;
    std::string message;
};

struct DctxFree {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

} // namespace

struct ZstdFrameDecoder::State {
    State(std::vector<ZstdFrameSize> frameSizes, ZstdChunkConsumer& chunkConsumer,
          const ZstdDecoderOptions& opts)
        : frames(std::move(frameSizes)), consumer(chunkConsumer), options(opts),
          threads(opts.threads > 0 ? opts.threads : std::max(1, int(std::thread::hardware_concurrency()))),
          fill(opts.firstFrame), nextDeliver(opts.firstFrame) {}

    const std::vector<ZstdFrameSize> frames;
    ZstdChunkConsumer& consumer;
    const ZstdDecoderOptions options;
    const int threads;

    // The producer's frame being filled: its own, no lock.
    std::string buffer;
    // Push advances this under the lock, because Deliver reads it there to tell whether the input
    // fell short.
    std::size_t fill;

    mutable std::mutex mutex;
    std::condition_variable work;    // workers: a job, or stop
    std::condition_variable room;    // producer: a frame fewer in flight, or the end
    std::condition_variable deliver; // delivery: the next chunk, or the end
    std::condition_variable done;    // Finish: delivery has ended
    std::deque<Job> jobs;
    // Keyed by frame number, since a later frame may be decoded before an earlier one.
    std::map<std::size_t, Decoded> ready;
    std::size_t inFlight = 0; // frames handed to the workers and not yet delivered
    std::size_t nextDeliver;
    std::size_t queued = 0; // frames handed to the workers, in all
    bool inputDone = false;
    bool stopping = false;
    bool deliveryDone = false;
    ZstdResult result;

    std::vector<std::thread> workers;
    std::thread delivery;

    // Twice the workers plus two keeps jobs waiting while results queue for delivery: 8 threads
    // allow 18 frames.
    std::size_t MaxInFlight() const { return 2 * std::size_t(threads) + 2; }

    // The first failure wins; every thread then ends.
    void FailLocked(ZstdStatus status, std::size_t frame = 0, std::string message = {}) {
        if (result.status == ZstdStatus::Ok) {
            result.status = status;
            result.failedFrame = frame;
            result.message = std::move(message);
        }
        // The done condition is not signalled here: Finish waits for deliveryDone, which the
        // delivery thread sets as it leaves.
        stopping = true;
        work.notify_all();
        room.notify_all();
        deliver.notify_all();
    }

    // Each worker keeps one decompression context for all its frames. Once stopping is set, jobs
    // still queued are dropped.
    void Work() {
        std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs without the lock, so workers decode side by side.
            Decoded out = Decode(dctx.get(), job);
            std::lock_guard lock(mutex);
            ready.emplace(job.frame, std::move(out));
            deliver.notify_one();
        }
    }

    // Reads only constant members and the job, so it needs no lock. A failure travels in the
    // returned value and is not reported until the frame's turn comes. A null context fails each
    // job.
    Decoded Decode(ZSTD_DCtx* dctx, const Job& job) const {
        Decoded out;
        const std::size_t raw = frames[job.frame].raw;
        const auto fail = [&out](std::string message) {
            out.failed = true;
            out.message = std::move(message);
            return out;
        };
        if (dctx == nullptr)
            return fail("no decompression context");
        // Exactly one frame: the index's sizes must describe the pack as it is.
        if (ZSTD_findFrameCompressedSize(job.bytes.data(), job.bytes.size()) != job.bytes.size())
            return fail("the bytes are not one zstd frame");
        out.bytes.resize(raw);
        // The output never grows past the size the index gives: a frame holding more fails.
        const std::size_t n =
            ZSTD_decompressDCtx(dctx, out.bytes.data(), raw, job.bytes.data(), job.bytes.size());
        if (ZSTD_isError(n))
            return fail(ZSTD_getErrorName(n));
        if (n != raw)
            return fail("the frame decodes to " + std::to_string(n) + " bytes, not " + std::to_string(raw));
        // Several workers may be in checkChunk at once, so it must allow concurrent calls.
        if (options.checkChunk && !options.checkChunk(job.frame, out.bytes.data(), out.bytes.size()))
            return fail("the chunk does not match its digest");
        return out;
    }

    void Deliver() {
        for (;;) {
            Decoded chunk;
            std::size_t frame = 0;
            {
                std::unique_lock lock(mutex);
                deliver.wait(lock, [&] {
                    // The last case is the normal end: no more input, and every queued frame has
                    // been delivered.
                    return stopping || ready.count(nextDeliver) != 0 || (inputDone && nextDeliver == queued);
                });
                if (stopping || ready.count(nextDeliver) == 0) {
                    // A frame cut off halfway counts as missing, as fill moves only past whole
                    // frames: with 10 frames and input ending inside frame 7, fill is 7.
                    if (!stopping && fill < frames.size())
                        FailLocked(ZstdStatus::UnexpectedEof);
                    break;
                }
                frame = nextDeliver;
                auto found = ready.find(frame);
                chunk = std::move(found->second);
                ready.erase(found);
                // Failing only now lets the chunks before the bad frame reach the consumer first.
                if (chunk.failed) {
                    FailLocked(ZstdStatus::Corrupt, frame, chunk.message);
                    break;
                }
            }
            // Called without the lock, so a slow consumer does not hold up the workers. The frame
            // stays in flight until the call returns.
            const bool more = consumer.Chunk(frame, chunk.bytes.data(), chunk.bytes.size());
            std::lock_guard lock(mutex);
            if (!more) {
                FailLocked(ZstdStatus::ConsumerStopped, frame);
                break;
            }
            ++nextDeliver;
            ++result.framesDelivered;
            --inFlight;
            room.notify_one();
        }
        // Each way out of the loop leads here: idle workers and a waiting Push are released, and
        // Finish can return.
        std::lock_guard lock(mutex);
        deliveryDone = true;
        stopping = true;
        work.notify_all();
        room.notify_all();
        done.notify_all();
    }
};

ZstdFrameDecoder::ZstdFrameDecoder(std::vector<ZstdFrameSize> frames, ZstdChunkConsumer& consumer,
                                   const ZstdDecoderOptions& options)
    : state_(std::make_unique<State>(std::move(frames), consumer, options)) {
    State& s = *state_;
    // Starting at firstFrame makes this a frame index comparable with nextDeliver: resuming at 5
    // and queueing three frames gives 8.
    s.queued = s.fill;
    // A frame longer than its raw size can compress to is no frame of it: refused before a byte is held.
    const auto wrong = std::find_if(s.frames.begin(), s.frames.end(), [](const ZstdFrameSize& f) {
        return f.compressed == 0 || f.compressed > ZSTD_COMPRESSBOUND(std::uint64_t(f.raw));
    });
    if (s.fill > s.frames.size() || wrong != s.frames.end()) {
        s.result.status = ZstdStatus::Corrupt;
        s.result.failedFrame = std::size_t(wrong - s.frames.begin());
        s.result.message = wrong == s.frames.end()  ? "the first frame lies past the last"
                           : wrong->compressed == 0 ? "a frame of no bytes"
                                                    : "a frame longer than its raw size compresses to";
        // No thread is started on this path, so both flags are set here; otherwise Finish would
        // wait forever.
        s.stopping = s.deliveryDone = true;
        return;
    }
    for (int i = 0; i < s.threads; ++i)
        s.workers.emplace_back([&s] { s.Work(); });
    s.delivery = std::thread([&s] { s.Deliver(); });
}

// The threads use the State by reference, so they must be joined before it is freed. After a
// refused constructor there are none to join.
ZstdFrameDecoder::~ZstdFrameDecoder() {
    Stop();
    State& s = *state_;
    for (std::thread& t : s.workers)
        t.join();
    if (s.delivery.joinable())
        s.delivery.join();
}

bool ZstdFrameDecoder::Push(const char* data, std::size_t length) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping || s.inputDone)
            return false;
    }
    while (length > 0) {
        if (s.fill == s.frames.size()) {
            std::lock_guard lock(s.mutex);
            s.FailLocked(ZstdStatus::ExtraInput, s.fill);
            return false;
        }
        const std::size_t want = s.frames[s.fill].compressed;
        // With 900 of a frame's 1000 bytes buffered, a push of 300 takes 100 to complete it, and
        // the other 200 start the next frame.
        const std::size_t take = std::min(length, want - s.buffer.size());
        if (s.buffer.empty())
            s.buffer.reserve(want);
        s.buffer.append(data, take);
        data += take;
        length -= take;
        if (s.buffer.size() < want)
            break;
        std::unique_lock lock(s.mutex);
        while (!s.stopping && s.inFlight >= s.MaxInFlight()) {
            // The timeout makes sure abandonWait is asked even when no frame is delivered.
            s.room.wait_for(lock, std::chrono::milliseconds(100));
            // Asked at every wake, so a producer held back by a slow consumer still hears its own limits.
            if (!s.stopping && s.options.abandonWait && s.options.abandonWait())
                s.FailLocked(ZstdStatus::Stopped);
        }
        if (s.stopping)
            return false;
        s.jobs.push_back(Job{s.fill, std::move(s.buffer)});
        // A moved-from string has unspecified contents, and the next frame has to start from an
        // empty buffer.
        s.buffer = std::string();
        ++s.fill;
        ++s.queued;
        ++s.inFlight;
        s.work.notify_one();
    }
    return true;
}

// Must not be called from the consumer's Chunk: the delivery thread would wait for itself. Calling
// it again returns the same outcome.
ZstdResult ZstdFrameDecoder::Finish() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.inputDone = true;
    s.deliver.notify_all();
    s.done.wait(lock, [&] { return s.deliveryDone; });
    return s.result;
}

void ZstdFrameDecoder::Stop() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Keeps the outcome of a run that has already ended, so a late Stop, such as the destructor's,
    // does not turn Ok into Stopped.
    if (!s.deliveryDone)
        s.FailLocked(ZstdStatus::Stopped);
}

ZstdResult ZstdFrameDecoder::Result() const {
    std::lock_guard lock(state_->mutex);
    return state_->result;
}
