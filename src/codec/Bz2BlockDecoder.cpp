/*
 * Decodes one or more concatenated bzip2 streams in parallel. The pushing thread stores the input
 * and scans it at every bit offset for block and end markers; the bits from a block marker to the
 * next marker become a job that a worker decodes on its own. A single delivery thread walks the
 * markers in order, joins pieces that were cut at a false marker, checks the combined CRC and
 * gives the output to the consumer in input order. One mutex guards what the threads share. Push
 * the whole input first, then call Finish, which waits for delivery to end.
 */
#include "codec/Bz2BlockDecoder.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
// Keeps the low 48 bits, the width of both markers.
constexpr std::uint64_t kMagicMask = (std::uint64_t{1} << 48) - 1;
// No block is longer: 900k symbols of at most 20 bits, selectors and tables. A failing piece merged up to
// this length without decoding is corrupt, not split by a false boundary.
constexpr std::int64_t kMaxBlockBits = std::int64_t{20} << 20;
constexpr std::size_t kMaxErrorBytes = 64u << 10;
// Push stores and scans this much at a time, so the input bound is checked again for each slice
// rather than once for a large buffer.
constexpr std::size_t kPushSlice = 64u << 10;
constexpr std::size_t kOutputSlice = 1u << 20;

// Input bytes in fixed segments: appending never moves bytes, releasing frees whole segments.
class ByteStore {
public:
    // Positions count from the first byte ever appended and never restart. The caller must hold
    // the decoder's mutex, because the delivery thread copies and releases at the same time.
    void Append(const char* data, std::size_t length) {
        while (length > 0) {
            const std::int64_t index = (end - segmentBase) / kSegment;
            // The index equals the segment count exactly when the last segment is full or none is
            // left, so at most one new segment is needed per round.
            if (index == static_cast<std::int64_t>(segments.size()))
                segments.push_back(std::make_unique<char[]>(kSegment));
            const std::size_t offset = static_cast<std::size_t>((end - segmentBase) % kSegment);
            const std::size_t n = std::min(length, kSegment - offset);
            std::memcpy(segments[static_cast<std::size_t>(index)].get() + offset, data, n);
            data += n;
            length -= n;
            end += static_cast<std::int64_t>(n);
        }
    }
    std::int64_t End() const { return end; }
    std::size_t Held() const { return static_cast<std::size_t>(end - begin); }
    // Copies bytes [from, to); false when part of it was released or has not arrived.
    bool Copy(std::int64_t from, std::int64_t to, std::string& out) const {
        // An empty range inside the held bytes is valid and gives an empty string.
        if (from < begin || to > end || from > to)
            return false;
        out.resize(static_cast<std::size_t>(to - from));
        std::size_t done = 0;
        for (std::int64_t pos = from; pos < to;) {
            const std::size_t index = static_cast<std::size_t>((pos - segmentBase) / kSegment);
            const std::size_t offset = static_cast<std::size_t>((pos - segmentBase) % kSegment);
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(to - pos), kSegment - offset);
            std::memcpy(out.data() + done, segments[index].get() + offset, n);
            done += n;
            pos += static_cast<std::int64_t>(n);
        }
        return true;
    }
    // The start only moves forward and never passes the end. With 70000 released, the first
    // 65536-byte segment is freed and segmentBase becomes 65536; the other 4464 bytes stay in
    // memory but no longer count as held.
    void Release(std::int64_t upTo) {
        begin = std::max(begin, std::min(upTo, end));
        while (!segments.empty() && segmentBase + static_cast<std::int64_t>(kSegment) <= begin) {
            segments.pop_front();
            segmentBase += kSegment;
        }
    }

private:
    static constexpr std::size_t kSegment = 64u << 10;
    std::deque<std::unique_ptr<char[]>> segments;
    std::int64_t segmentBase = 0;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// `count` bits (at most 64) from bit `pos` of `bytes`, most significant first.
std::uint64_t ReadBits(const std::string& bytes, std::int64_t pos, int count) {
    // The caller makes sure that the bytes reach to pos + count. Bit 10, for example, is in byte 1
    // and is taken with a right shift of 5. A count of 0 gives 0.
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(pos / 8)]);
        value = (value << 1) | ((byte >> (7 - pos % 8)) & 1u);
    }
    return value;
}

// Appends bits, most significant first, to a string that may already hold whole bytes. Bits of an
// unfinished byte stay in `pending` between calls, so Flush has to follow the last Put.
class BitWriter {
public:
    explicit BitWriter(std::string& target) : out(target) {}
    void Put(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            pending = static_cast<unsigned char>((pending << 1) | ((value >> i) & 1u));
            if (++used == 8) {
                out.push_back(static_cast<char>(pending));
                pending = 0;
                used = 0;
            }
        }
    }
    void Flush() {
        // The last byte is filled with zero bits on the right: 101 becomes 10100000.
        if (used > 0)
            out.push_back(static_cast<char>(pending << (8 - used)));
        used = 0;
    }

private:
    std::string& out;
    unsigned char pending = 0;
    int used = 0;
};

// The block in bits [shift, shift + lengthBits) of `source` as a one-block stream: a header of the
// stream's level, the block, an end marker and a combined CRC equal to the block's own.
std::string WrapBlock(const std::string& source, int shift, std::int64_t lengthBits, int level,
                      std::uint32_t crc) {
    // The combined CRC starts at 0 and takes in each block's CRC by rotate and XOR, so for a
    // single block it equals that block's CRC. This lets libbz2 check a block outside its stream.
    std::string out = "BZh";
    out.push_back(static_cast<char>('0' + level));
    const std::size_t whole = static_cast<std::size_t>(lengthBits / 8);
    out.resize(4 + whole);
    const auto* in = reinterpret_cast<const unsigned char*>(source.data());
    // Moves the block to a byte boundary. With shift 3, each output byte is the low 5 bits of one
    // input byte followed by the high 3 bits of the next.
    for (std::size_t k = 0; k < whole; ++k)
        out[4 + k] = static_cast<char>(shift == 0 ? in[k] : (in[k] << shift) | (in[k + 1] >> (8 - shift)));
    BitWriter writer(out);
    // Blocks end at any bit. A length of 85 bits gives 10 whole bytes and 5 bits, and the end
    // marker must follow those 5 bits without padding.
    const int rest = static_cast<int>(lengthBits % 8);
    writer.Put(ReadBits(source, shift + static_cast<std::int64_t>(whole) * 8, rest), rest);
    writer.Put(kEndMagic, 48);
    writer.Put(crc, 32);
    writer.Flush();
    return out;
}

Bz2Status FromLibbz2(int code) {
    return code == BZ_MEM_ERROR ? Bz2Status::MemError : Bz2Status::DataError;
}

// The default status is a failure, so a piece that returns before decoding counts as one that did
// not decode.
struct PieceResult {
    Bz2Status status = Bz2Status::DataError;
    std::uint32_t crc = 0;
    std::int64_t size = 0;
    // `size` still holds the full length, which the second decode is compared with.
    bool oversize = false; // the output was not kept: decode again to stream it
    std::string output;
};

// A speculative decode of the bits between two boundary candidates.
struct Job {
    // Both ends are absolute bit positions in the input; `to` is the first bit of the next
    // candidate.
    std::int64_t from = 0;
    std::int64_t to = 0;
    int level = 9;
    // Set under the mutex. A worker skips a discarded job it has not started; one already running
    // finishes, and its result is never read.
    bool discarded = false;
    bool done = false;
    PieceResult result;
};

struct Candidate {
    std::int64_t pos = 0;
    bool end = false; // the end-of-stream marker rather than a block magic
    // Null until the next candidate is found, and again after Discard. End markers never get a
    // job.
    std::shared_ptr<Job> job;
};

// For each byte value, the shifts at which it can be the third byte of a magic in a 64-bit window
// (bits 0..7: block magic, 8..15: end marker); most bytes rule out every candidate at once.
std::array<std::uint16_t, 256> MakeScanTable() {
    std::array<std::uint16_t, 256> table{};
    for (int shift = 0; shift < 8; ++shift) {
        // A marker that ends `shift` bits before the window's end has its bits 16 - shift to 23 -
        // shift in window bits 16 to 23. For shift 0 the block marker has 0x26 there, so entry
        // 0x26 gets bit 0.
        table[(kBlockMagic >> (16 - shift)) & 0xFF] |= static_cast<std::uint16_t>(1u << shift);
        table[(kEndMagic >> (16 - shift)) & 0xFF] |= static_cast<std::uint16_t>(1u << (8 + shift));
    }
    return table;
}

} // namespace

// Everything the threads share, in three roles: the producer (Push), the workers (WorkerMain) and
// the delivery thread (DeliveryMain). Fields not marked as belonging to one side are used under
// `mutex`, except the atomics and what is fixed once the constructor has run.
struct Bz2BlockDecoder::State {
    State(Bz2Consumer& target, const Bz2DecoderOptions& settings) : consumer(target), options(settings) {
        // hardware_concurrency may return 0, so at least one worker is forced.
        threads = options.threads > 0 ? options.threads
                                      : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        // Limits the jobs that are queued, running or waiting for delivery, and with them the
        // decoded output held in memory. Four threads give a window of 10.
        window = 2 * threads + 2;
        // Deciding that a piece has no boundary needs the longest block beyond its start.
        options.maxBufferedInput = std::max<std::size_t>(
            options.maxBufferedInput, static_cast<std::size_t>(kMaxBlockBits / 8) + 4 * kPushSlice);
        if (options.resume) {
            // Resumed input starts inside a stream, so no header passes the scan first. With
            // headerAt at -1 the header test in Scan cannot match until an end marker sets a real
            // position.
            levelHint = options.resumeFrom.level;
            headerAt = -1;
        }
    }

    Bz2Consumer& consumer;
    Bz2DecoderOptions options;
    int threads = 1;
    int window = 4;
    const std::array<std::uint16_t, 256> scanTable = MakeScanTable();

    mutable std::mutex mutex;
    // Workers wait on workCv for jobs, the delivery thread on resolverCv for bytes, candidates and
    // finished jobs, the producer on producerCv for room, and Finish on doneCv.
    std::condition_variable workCv;
    std::condition_variable resolverCv;
    std::condition_variable producerCv;
    std::condition_variable doneCv;
    ByteStore store;
    std::deque<Candidate> candidates;
    std::deque<std::shared_ptr<Job>> queue;
    // Counts jobs still attached to a candidate, finished ones included, until Discard detaches
    // them.
    int inFlight = 0;
    std::int64_t scannedBits = 0; // every candidate before this bit is in `candidates`
    bool eof = false;
    bool halted = false; // failed or stopped: nothing more happens
    bool resolverDone = false;
    Bz2Result result;
    // Copy of `halted` that RunPiece can read without the lock while it decodes.
    std::atomic<bool> haltFlag{false};
    std::atomic<int> levelHint{9};

    // Producer side only.
    std::uint64_t scanWindow = 0;
    std::int64_t scannedBytes = 0;
    bool haveLast = false;
    Candidate last;
    std::int64_t headerAt = 0; // where the next stream would start, in input bytes (-1: unknown)

    // Delivery side only.
    std::int64_t limit = -1;
    std::int64_t decoded = 0;

    std::vector<std::thread> workers;
    std::thread delivery;

    // Needs the mutex held. Only the first call sets the outcome, so a later Stop cannot replace
    // an earlier error. It wakes the waiting threads but does not wait for them.
    void Halt(Bz2Status status, std::int64_t offset = 0, std::string bytes = {}) {
        if (!halted) {
            halted = true;
            haltFlag = true;
            if (result.status == Bz2Status::Ok) {
                result.status = status;
                result.errorOffset = offset;
                result.errorBytes = std::move(bytes);
            }
        }
        workCv.notify_all();
        resolverCv.notify_all();
        producerCv.notify_all();
    }

    std::string BytesAt(std::int64_t from, std::int64_t to) const {
        std::string bytes;
        // Cuts the range to what has arrived and to kMaxErrorBytes. If the start was already
        // released, the excerpt is empty.
        to = std::min({to, store.End(), from + static_cast<std::int64_t>(kMaxErrorBytes)});
        if (!store.Copy(from, std::max(from, to), bytes))
            bytes.clear();
        return bytes;
    }

    // Frees the job's place in the window, which may let the producer go on. A second call does
    // nothing because the pointer is already reset.
    void Discard(Candidate& candidate) {
        if (candidate.job) {
            candidate.job->discarded = true;
            candidate.job.reset();
            --inFlight;
            producerCv.notify_all();
        }
    }

    // Decodes the piece [from, to) of the input (bits); output beyond the held bound is only counted,
    // or handed to `stream` when given. Called without the lock.
    PieceResult RunPiece(std::int64_t from, std::int64_t to, int level, std::vector<char>& buffer,
                         const std::function<bool(const char*, std::size_t)>& stream = {}) {
        PieceResult piece;
        std::string source;
        {
            std::lock_guard lock(mutex);
            // A block starts with a 48-bit marker and a 32-bit CRC, so anything under 80 bits
            // cannot be one.
            if (to - from < 80 || !store.Copy(from / 8, (to + 7) / 8, source))
                return piece;
        }
        const int shift = static_cast<int>(from % 8);
        piece.crc = static_cast<std::uint32_t>(ReadBits(source, shift + 48, 32));
        std::string wrapped = WrapBlock(source, shift, to - from, level, piece.crc);
        // Frees the unshifted copy before decoding, so that each thread keeps only the wrapped
        // one.
        source.clear();
        source.shrink_to_fit();

        bz_stream strm{};
        if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) {
            piece.status = Bz2Status::MemError;
            return piece;
        }
        buffer.resize(kOutputSlice);
        strm.next_in = wrapped.data();
        strm.avail_in = static_cast<unsigned int>(wrapped.size());
        for (;;) {
            // Tested once per output slice, so a halt takes effect after at most one more slice is
            // decoded.
            if (haltFlag) {
                piece.status = Bz2Status::Stopped;
                break;
            }
            strm.next_out = buffer.data();
            strm.avail_out = static_cast<unsigned int>(buffer.size());
            const int code = BZ2_bzDecompress(&strm);
            const std::size_t produced = buffer.size() - strm.avail_out;
            if (code != BZ_OK && code != BZ_STREAM_END) {
                piece.status = FromLibbz2(code);
                break;
            }
            // Counted even when the bytes are not kept, because the streaming pass is checked
            // against this size.
            piece.size += static_cast<std::int64_t>(produced);
            if (stream) {
                if (produced > 0 && !stream(buffer.data(), produced)) {
                    piece.status = Bz2Status::Stopped;
                    break;
                }
            } else if (!piece.oversize && piece.output.size() + produced <= options.maxHeldBlockOutput) {
                piece.output.append(buffer.data(), produced);
            } else if (!piece.oversize) {
                // Once the bound is passed, the bytes held so far are dropped too; the piece is
                // decoded a second time at delivery.
                piece.oversize = true;
                piece.output = std::string();
            }
            if (code == BZ_STREAM_END) {
                piece.status = Bz2Status::Ok;
                break;
            }
            // No output and no input left means that the piece ends too early. Without this test
            // the loop would never end.
            if (produced == 0 && strm.avail_in == 0) {
                piece.status = Bz2Status::DataError;
                break;
            }
        }
        BZ2_bzDecompressEnd(&strm);
        // Output of a failed piece must not be used: its end was no boundary or its data is
        // corrupt.
        if (piece.status != Bz2Status::Ok)
            piece.output = std::string();
        return piece;
    }

    // Holds the mutex except while decoding. The output buffer is kept from job to job.
    void WorkerMain() {
        std::vector<char> buffer;
        std::unique_lock lock(mutex);
        for (;;) {
            workCv.wait(lock, [&] { return halted || resolverDone || !queue.empty(); });
            if (halted || resolverDone)
                return;
            std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            if (job->discarded)
                continue;
            lock.unlock();
            PieceResult piece = RunPiece(job->from, job->to, job->level, buffer);
            lock.lock();
            job->result = std::move(piece);
            job->done = true;
            resolverCv.notify_all();
        }
    }

    // Scans newly stored bytes for both magics at every bit offset and turns the bits between two
    // candidates into a job. Producer thread, without the lock.
    bool Scan(const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            scanWindow = (scanWindow << 8) | static_cast<unsigned char>(data[i]);
            ++scannedBytes;
            // Jobs carry the level of the stream they are in: read it from the header as it passes.
            if (scannedBytes == headerAt + 4 && (scanWindow & 0xFFFFFF00) == 0x425A6800) {
                // The low 32 bits of the window are now "BZh" and the level digit. The result is
                // only a hint, since headerAt may come from a false end marker; the delivery
                // thread checks the level of each job.
                const int digit = static_cast<int>(scanWindow & 0xFF) - '0';
                if (digit >= 1 && digit <= 9)
                    levelHint = digit;
            }
            const std::uint16_t hint = scanTable[(scanWindow >> 16) & 0xFF];
            if (hint == 0 || scannedBytes < 6)
                continue;
            // Larger shifts start earlier: visit them first to keep the candidates in order.
            for (int shift = 7; shift >= 0; --shift) {
                // With a shift of at most 7 the marker needs 55 bits, so it always fits the 64-bit
                // window.
                const std::uint64_t bits = (scanWindow >> shift) & kMagicMask;
                const bool block = (hint >> shift) & 1u && bits == kBlockMagic;
                const bool end = (hint >> (8 + shift)) & 1u && bits == kEndMagic;
                // First bit of the marker: after 10 bytes with shift 3 it is 80 - 3 - 48 = 29.
                // Right after byte 6 a shift above 0 would give a negative position, which is
                // rejected.
                const std::int64_t pos = scannedBytes * 8 - shift - 48;
                if ((block || end) && pos >= 0 && !AddCandidate(pos, end))
                    return false;
            }
        }
        return true;
    }

    // The producer's waits for room; `ready` must hold once halted.
    template <class Ready> void WaitForRoom(std::unique_lock<std::mutex>& lock, Ready ready) {
        if (!options.abandonWait) {
            producerCv.wait(lock, ready);
            return;
        }
        // Polls abandonWait every 100 ms. The callback runs with the mutex held, so it must not
        // call back into the decoder. Halt then makes `ready` true and ends the loop.
        while (!producerCv.wait_for(lock, std::chrono::milliseconds(100), ready)) {
            if (options.abandonWait())
                Halt(Bz2Status::Stopped);
        }
    }

    // Finding a candidate closes the piece opened by the previous one, so a block's job is queued
    // one candidate late. After an end marker there is no block to close.
    bool AddCandidate(std::int64_t pos, bool end) {
        std::unique_lock lock(mutex);
        if (haveLast && !last.end) {
            WaitForRoom(lock, [&] { return halted || inFlight < window; });
            if (halted)
                return false;
            // The delivery side may already have passed the previous candidate: then no job is needed.
            if (!candidates.empty() && candidates.back().pos == last.pos) {
                // `last` is a copy because the delivery thread can remove the original from the
                // deque during the wait above.
                auto job = std::make_shared<Job>();
                job->from = last.pos;
                job->to = pos;
                job->level = levelHint;
                candidates.back().job = job;
                ++inFlight;
                queue.push_back(std::move(job));
                workCv.notify_one();
            }
        }
        // The end marker and its CRC take 80 bits, and the next stream starts at a whole byte. For
        // pos 1003 this gives byte 136.
        if (end)
            headerAt = (pos + 80 + 7) / 8;
        candidates.push_back(Candidate{pos, end, nullptr});
        last = candidates.back();
        haveLast = true;
        resolverCv.notify_all();
        return true;
    }

    // For one thread at a time, since the scan state has no lock. Returns false once the decoder
    // has halted or Finish was called.
    bool Push(const char* data, std::size_t length) {
        while (length > 0) {
            const std::size_t n = std::min(length, kPushSlice);
            {
                std::unique_lock lock(mutex);
                // Tested before the append, so the store can pass the bound by less than one
                // slice.
                WaitForRoom(lock, [&] { return halted || eof || store.Held() < options.maxBufferedInput; });
                if (halted || eof)
                    return false;
                store.Append(data, n);
                resolverCv.notify_all();
            }
            if (!Scan(data, n))
                return false;
            {
                std::lock_guard lock(mutex);
                // Published only after the scan of the slice. If it were raised together with the
                // append, the delivery thread could take a marker not yet found for a missing one.
                scannedBits = scannedBytes * 8;
                resolverCv.notify_all();
            }
            data += n;
            length -= n;
        }
        std::lock_guard lock(mutex);
        return !halted;
    }

    // Hands decoded bytes to the consumer within the stream's bound. Delivery thread, without the lock.
    bool Deliver(const char* data, std::size_t length) {
        if (limit >= 0 && decoded + static_cast<std::int64_t>(length) > limit) {
            // With a limit of 100, 90 bytes delivered and 20 more to come, the consumer gets 10
            // and the decode ends with SizeExceeded.
            const auto keep = static_cast<std::size_t>(limit - decoded);
            if (keep > 0)
                consumer.Data(data, keep);
            decoded += static_cast<std::int64_t>(keep);
            Fail(Bz2Status::SizeExceeded);
            return false;
        }
        if (!consumer.Data(data, length)) {
            Fail(Bz2Status::ConsumerStopped);
            return false;
        }
        decoded += static_cast<std::int64_t>(length);
        return true;
    }

    // Halt for code that does not hold the mutex; calling it with the mutex held would deadlock.
    void Fail(Bz2Status status, std::int64_t offset = 0, std::string bytes = {}) {
        std::lock_guard lock(mutex);
        Halt(status, offset, std::move(bytes));
    }

    void DeliveryMain() {
        std::vector<char> buffer;
        Resolve(buffer);
        std::lock_guard lock(mutex);
        // Set on success and failure alike. It lets idle workers leave and Finish return, and from
        // here on Stop changes nothing.
        resolverDone = true;
        workCv.notify_all();
        producerCv.notify_all();
        doneCv.notify_all();
    }

    // Confirms the stream structure one step per round: a header when between streams, otherwise
    // the candidate that must lie exactly at nextBlock. Returning without Halt is the successful
    // end. The lock is held except around consumer calls and decoding.
    void Resolve(std::vector<char>& buffer) {
        std::unique_lock lock(mutex);
        bool inStream = false;
        int streamIndex = 0;
        int level = 9;
        std::int64_t streamStart = 0; // bit 0 of the current stream, in input bits (negative when resuming)
        std::int64_t nextBlock = 0;
        std::uint32_t combined = 0;
        auto startStream = [&] {
            // The consumer is called without the lock, so it may call Stop or Result from its
            // callbacks.
            lock.unlock();
            limit = consumer.StreamStart(streamIndex);
            lock.lock();
        };
        if (options.resume) {
            const Bz2ResumePoint& from = options.resumeFrom;
            inStream = true;
            streamIndex = from.streamIndex;
            level = from.level;
            // Resumed input begins with the byte that holds the next block's first bit. For
            // nextBlockBit 1003 the block is at input bit 3 and streamStart is -1000, so later
            // positions within the stream stay right.
            nextBlock = from.nextBlockBit % 8;
            streamStart = nextBlock - from.nextBlockBit;
            combined = from.combinedCrc;
            decoded = from.decoded;
            startStream();
        }
        for (;;) {
            if (halted)
                return;
            if (!inStream) {
                const std::int64_t start = streamStart / 8;
                resolverCv.wait(lock, [&] { return halted || eof || store.End() >= start + 4; });
                if (halted)
                    return;
                const std::int64_t available = std::min<std::int64_t>(store.End() - start, 4);
                // Only reached once the input has ended. Empty input also ends here, with no
                // stream completed.
                if (available == 0) { // the input ended between streams
                    result.streamsCompleted = streamIndex;
                    return;
                }
                std::string head;
                store.Copy(start, start + available, head);
                // Compares only the bytes there are: a lone "BZ" at the end passes and is reported
                // as UnexpectedEof below, while "XY" is DataErrorMagic.
                const bool prefixOk =
                    std::string_view("BZh").starts_with(std::string_view(head).substr(0, 3)) &&
                    (available < 4 || (head[3] >= '1' && head[3] <= '9'));
                if (!prefixOk)
                    return Halt(Bz2Status::DataErrorMagic, start, BytesAt(start, store.End()));
                if (available < 4)
                    return Halt(Bz2Status::UnexpectedEof, start, BytesAt(start, store.End()));
                level = head[3] - '0';
                // Pieces cut from now on use the confirmed level. The scan may already be in a
                // later stream, so this can also set a level that is wrong there; the level check
                // before delivery covers that.
                levelHint = level;
                inStream = true;
                combined = 0;
                decoded = 0;
                nextBlock = streamStart + 32;
                store.Release(nextBlock / 8);
                producerCv.notify_all();
                startStream();
                continue;
            }

            // Marker patterns found before the expected position lie in data already dealt with,
            // such as a merged block, and mean nothing.
            while (!candidates.empty() && candidates.front().pos < nextBlock) {
                Discard(candidates.front());
                candidates.pop_front();
            }
            resolverCv.wait(
                lock, [&] { return halted || eof || !candidates.empty() || scannedBits >= nextBlock + 48; });
            if (halted)
                return;
            if (candidates.empty()) {
                // Fewer than 48 bits left cannot hold a marker, so the input was cut off. With
                // enough bits but no marker, the data is corrupt.
                const bool cut = store.End() * 8 < nextBlock + 48;
                return Halt(cut ? Bz2Status::UnexpectedEof : Bz2Status::DataError, nextBlock / 8,
                            BytesAt(nextBlock / 8, store.End()));
            }
            // The next marker lies further on, so there is none where this block or end marker has
            // to start.
            if (candidates.front().pos != nextBlock)
                return Halt(Bz2Status::DataError, nextBlock / 8, BytesAt(nextBlock / 8, store.End()));

            if (candidates.front().end) {
                const std::int64_t pos = nextBlock;
                // The marker is found before its CRC may have arrived, so the other 32 bits are
                // waited for.
                resolverCv.wait(lock, [&] { return halted || eof || store.End() * 8 >= pos + 80; });
                if (halted)
                    return;
                std::string tail;
                if (!store.Copy(pos / 8, (pos + 80 + 7) / 8, tail))
                    return Halt(Bz2Status::UnexpectedEof, pos / 8, BytesAt(pos / 8, store.End()));
                // Covers the order and completeness of the blocks, which the separate CRC checks
                // of the pieces cannot show.
                if (static_cast<std::uint32_t>(ReadBits(tail, pos % 8 + 48, 32)) != combined)
                    return Halt(Bz2Status::DataError, pos / 8, BytesAt(pos / 8, store.End()));
                candidates.pop_front();
                lock.unlock();
                const bool go = consumer.StreamEnd(streamIndex);
                lock.lock();
                if (!go)
                    return Halt(Bz2Status::ConsumerStopped);
                ++streamIndex;
                result.streamsCompleted = streamIndex;
                inStream = false;
                // Skips the padding up to the next whole byte: an end marker at bit 1003 puts the
                // next stream at bit 1088.
                streamStart = (pos + 80 + 7) / 8 * 8;
                store.Release(streamStart / 8);
                producerCv.notify_all();
                continue;
            }

            // A block: its speculative job exists once the next candidate was found. Without one within
            // the longest block, the data is corrupt (and waiting for more would fill the input bound).
            const auto beyondLongest = [&] { return scannedBits > nextBlock + kMaxBlockBits + 48; };
            resolverCv.wait(lock, [&] {
                return halted || (candidates.front().job && candidates.front().job->done) ||
                       (!candidates.front().job && (eof || beyondLongest()));
            });
            if (halted)
                return;
            // Still no candidate after this block: either the input ended first or the longest
            // possible block was passed.
            if (!candidates.front().job)
                return Halt(eof ? Bz2Status::UnexpectedEof : Bz2Status::DataError, nextBlock / 8,
                            BytesAt(nextBlock / 8, store.End()));
            const std::int64_t from = nextBlock;
            std::shared_ptr<Job> job = candidates.front().job;
            PieceResult piece = std::move(job->result);
            // Index of the candidate at which the current piece ends; it grows with each merge.
            // Only this thread removes candidates, so the indexes stay valid while the lock is
            // released.
            std::size_t endIndex = 1;
            // A job that guessed the level wrong says nothing about the boundary: decode it again.
            if (job->level != level) {
                lock.unlock();
                piece = RunPiece(from, job->to, level, buffer);
                lock.lock();
            }
            // The first failure is what gets reported if no merge helps.
            const Bz2Status firstStatus = piece.status;
            // A candidate that does not decode is no boundary: merge the piece with the next one.
            while (piece.status != Bz2Status::Ok && !halted) {
                resolverCv.wait(lock, [&] {
                    return halted || eof || candidates.size() > endIndex + 1 || beyondLongest();
                });
                if (halted)
                    return;
                // No candidate is left to extend to, or the merged piece would be longer than a
                // block can be.
                if (candidates.size() <= endIndex + 1 ||
                    candidates[endIndex + 1].pos - from > kMaxBlockBits) {
                    const Bz2Status status =
                        firstStatus == Bz2Status::Stopped ? Bz2Status::DataError : firstStatus;
                    return Halt(status, from / 8, BytesAt(from / 8, candidates[endIndex].pos / 8 + 1));
                }
                // The job that starts at the false boundary is useless. With candidates at 32,
                // 5000 and 9000 and a failed piece 32 to 5000, the job 5000 to 9000 is dropped and
                // 32 to 9000 is decoded here.
                Discard(candidates[endIndex]);
                ++endIndex;
                const std::int64_t to = candidates[endIndex].pos;
                lock.unlock();
                piece = RunPiece(from, to, level, buffer);
                lock.lock();
            }
            if (halted)
                return;
            const std::int64_t to = candidates[endIndex].pos;
            lock.unlock();
            bool delivered = true;
            if (!piece.oversize) {
                delivered = piece.output.empty() || Deliver(piece.output.data(), piece.output.size());
            } else {
                // The first decode has already passed its CRC check, so streaming starts only for
                // a sound piece. The second decode must give the same number of bytes.
                const std::int64_t before = decoded;
                PieceResult again = RunPiece(from, to, level, buffer, [&](const char* data, std::size_t n) {
                    return Deliver(data, n);
                });
                if (again.status != Bz2Status::Ok || decoded - before != piece.size) {
                    delivered = false;
                    Fail(again.status == Bz2Status::Stopped ? Bz2Status::Stopped : Bz2Status::DataError,
                         from / 8);
                }
            }
            // Rotates left by one bit, then mixes in the block's CRC: 0x80000001 turns into
            // 0x00000003 before the XOR.
            combined = ((combined << 1) | (combined >> 31)) ^ piece.crc;
            Bz2ResumePoint point;
            point.streamIndex = streamIndex;
            point.level = level;
            // Counted from the stream's first bit, not from the input pushed here, so the point is
            // also right after an earlier resume.
            point.nextBlockBit = to - streamStart;
            point.decoded = decoded;
            point.combinedCrc = combined;
            if (delivered && !consumer.BlockEnd(point))
                Fail(Bz2Status::ConsumerStopped);
            lock.lock();
            if (halted)
                return;
            // The window slot is freed only after delivery, which keeps finished but undelivered
            // output bounded.
            Discard(candidates.front());
            candidates.pop_front();
            nextBlock = to;
            // Rounds down, so a byte shared by this block and the next is kept.
            store.Release(nextBlock / 8);
            producerCv.notify_all();
        }
    }
};

// The threads start after State is complete and use it by plain pointer. The consumer is held by
// reference and must outlive the decoder.
Bz2BlockDecoder::Bz2BlockDecoder(Bz2Consumer& consumer, const Bz2DecoderOptions& options)
    : state(std::make_unique<State>(consumer, options)) {
    for (int i = 0; i < state->threads; ++i)
        state->workers.emplace_back([s = state.get()] { s->WorkerMain(); });
    state->delivery = std::thread([s = state.get()] { s->DeliveryMain(); });
}

// Stops a decode still running and joins every thread before State is freed. It must not run in a
// consumer callback, as the delivery thread would then join itself.
Bz2BlockDecoder::~Bz2BlockDecoder() {
    Stop();
    state->delivery.join();
    for (std::thread& worker : state->workers)
        worker.join();
}

bool Bz2BlockDecoder::Push(const char* data, std::size_t length) {
    return state->Push(data, length);
}

// Marks the end of input and blocks until the delivery thread is done. Called from a consumer
// callback it would wait for its own thread. Later calls return the same result.
Bz2Result Bz2BlockDecoder::Finish() {
    std::unique_lock lock(state->mutex);
    state->eof = true;
    state->resolverCv.notify_all();
    state->producerCv.notify_all();
    state->doneCv.wait(lock, [&] { return state->resolverDone; });
    return state->result;
}

// Does not wait for the threads. After a finished decode it leaves the result as it is.
void Bz2BlockDecoder::Stop() {
    std::lock_guard lock(state->mutex);
    if (!state->resolverDone)
        state->Halt(Bz2Status::Stopped);
}

// Can be called while decoding; the values are then those reached so far, and only Finish returns
// the final ones.
Bz2Result Bz2BlockDecoder::Result() const {
    std::lock_guard lock(state->mutex);
    return state->result;
}
