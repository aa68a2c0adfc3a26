#pragma once

#include "codec/Bz2BlockDecoder.h"
#include "engine/ResumeSidecar.h"
#include "engine/RunView.h"
#include "engine/TransferLimits.h"
#include "platform/Files.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct evp_md_ctx_st;
class Transfer;

// Where the bytes of file requests go: decompresses the run of bzip2 streams while it arrives, one stream
// per record of the download list from the run's `current` on, writes and hashes each file, compares its
// digest with the manifest's and moves `current` on. One sink serves one run; its state carries from one
// request to the next within a step.
//
// The transfer thread only hands the bytes over: each request gets a block decoder that decodes on every
// core and delivers the output, in order, on its own thread, where the sink hashes and writes it. What
// must reach the player from there (a failure's box, a finished file) waits for the transfer thread.
//
// Each file is written under its working name (ResumeSidecar.h), checked, given its run bits and only then
// renamed over the released path; a file that does not match is removed and the old one stays. The last
// component of a released path is never followed: the rename replaces a link there.
class DownloadSink : private Bz2Consumer {
public:
    explicit DownloadSink(RunView& run);
    // Stops the decoder and closes a file a failed request left open.
    ~DownloadSink() override;

    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // The start of a step: nothing received yet, the speed measured from now.
    void BeginStep();

    // Performs the request with its body coming here (the transfer's write function must be
    // WriteCallback), then waits until what arrived is decoded and written. CURLE_OK only when both the
    // transfer and the decoding succeeded; a failure of the data that the sink has reported makes it
    // CURLE_WRITE_ERROR.
    int Perform(Transfer& transfer);

    // The transfer library's write callback; `sink` is the DownloadSink. Returns 0 to fail the request.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink);
    // One chunk of a reply: the bytes accepted, 0 to fail the request. An exception is kept in
    // pendingException, as it must not cross the transfer library.
    std::size_t Write(char* data, std::size_t length);
    // The reply has ended: waits until its bytes are decoded and written, and reports what failed (once).
    // True when nothing failed. Perform calls it; so does whoever calls Write directly.
    bool Finish();

    // Closes the output file left open (after a failed request). Its working file goes too, unless a
    // sidecar keeps it for a later start.
    void CloseFile();

    // Before a request for the current record alone: when the record's partial file and its sidecar still
    // fit it (same entry, the written part hashes as recorded), the file continues from its last complete
    // block, and the result is the byte of its stream to ask from. Otherwise the file starts empty.
    std::optional<std::int64_t> PrepareResume();
    // The server could not continue the file: it starts over, with `received` as it was before.
    void StartOver(std::int64_t receivedBefore);
    // The current request carries one file on its own: each complete block is recorded beside it.
    bool keepResumePoints = false;
    // The last request continued a file, and its bytes did not fit what was written.
    bool resumeRefused = false;
    // The release's paths (FoldedPath): never taken as a working name.
    QSet<QString> releasedPaths;
    // A file that matched stays under its working name, checkedPath, for the caller to place.
    bool leaveChecked = false;
    QString checkedPath;

    // The output file being written; invalid after the sink has closed one.
    platform::FileHandle file = platform::kInvalidFile;
    // Bytes received in the current step.
    std::int64_t received = 0;
    // Result of the last decompression step.
    int bzResult = 0;
    // Files whose content did not match the manifest: the run is then no success.
    int failedFiles = 0;
    // The last reply text found where a bzip2 stream should start, read in the system's 8-bit code page.
    QString serverReply;
    // An exception met inside the write callback; the request's caller rethrows it.
    std::exception_ptr pendingException;

    // Speed sampling: counter readings and the count at the last sample.
    std::int64_t sampleStart = 0;
    std::int64_t sampleNow = 0;
    std::int64_t receivedAtSample = 0;
    const std::int64_t frequency;

    // A reply whose decoding cannot take more for this long fails, as a silent server does. Perform takes
    // the transfer's limits.
    TransferLimits limits;
    // How each request's decoder runs (threads, memory bounds).
    Bz2DecoderOptions decoderOptions;

private:
    struct DigestFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    // A file the delivery thread has finished.
    struct Finished {
        const File* record = nullptr;
        bool matched = false;
        std::int64_t decoded = 0;
        const File* next = nullptr; // the record written next, if any
    };

    // The decoder's side, on its delivery thread.
    std::int64_t StreamStart(int streamIndex) override;
    bool Data(const char* data, std::size_t length) override;
    bool BlockEnd(const Bz2ResumePoint& point) override;
    bool StreamEnd(int streamIndex) override;

    // Opens the current record's working file for a request that starts it.
    bool OpenFirstFile();
    // The working file for `target`, fresh or as it is; false with errno set when it cannot be had.
    bool OpenOutput(const QString& target, bool keep);
    // Delivery thread: the checked file takes the released name, or the changed bytes go. False after a
    // refusal when the rename failed.
    bool Place(const File& record, bool matched);
    // The status and lines of a step's first file.
    void ShowFirstFile();
    // A new file: fresh digest.
    void StartFile();
    // Ends the request's decoder (stopping it first unless `drain`) and shows what failed; true when
    // nothing did.
    bool EndDecoder(bool drain);
    bool Conclude(const Bz2Result& result);
    // Transfer thread: the boxes, notices and status of files the delivery thread has finished.
    void ShowFinished();
    // The transfer's values; all: applied with everything pending, not only at the redraw rate.
    void ShowProgress(bool all);
    // Delivery thread: keeps a failure's notice for the transfer thread, which tells it; returns false.
    bool Refuse(RunNotice notice);
    void Assert(bool ok, const char* text, int line);
    // The decoder's wait for room has lasted too long, or the run is stopping.
    bool AbandonWait() const;

    RunView& run;
    std::unique_ptr<evp_md_ctx_st, DigestFree> c;
    std::unique_ptr<Bz2BlockDecoder> decoder;
    // `received` when the request's first byte arrived.
    std::int64_t requestStart = 0;
    // Where the next request's decoder continues the current file, and whether this one does.
    std::optional<Bz2ResumePoint> resumeNext;
    bool resuming = false;

    // The released path the output file will take, and its working names.
    QString target;
    WorkingNames names;

    // The record whose status the window was last given; transfer thread.
    const File* shownFile = nullptr;

    // Guards what the delivery thread hands over to the transfer thread. run.fields belongs to the
    // transfer thread alone.
    std::mutex mutex;
    std::vector<Finished> finished;
    std::optional<RunNotice> refusal;
    const char* assertionText = nullptr;
    int assertionLine = 0;
    std::exception_ptr deliveryException;
    // The request's data failed (and was reported) before Finish.
    bool failed = false;
    // The record being written and its decoded bytes so far.
    const File* writing = nullptr;
    std::int64_t decoded = 0;
    // Counter reading of the decoder's last output, for the silence limit while Push waits.
    std::atomic<std::int64_t> lastOutput{0};
};
