#pragma once

#include "codec/Bz2BlockDecoder.h"
#include "engine/RunView.h"
#include "engine/bz2/FetchPlan.h"
#include "engine/bz2/ResumeSidecar.h"
#include "engine/transfer/SpeedMeter.h"
#include "engine/transfer/TransferLimits.h"
#include "engine/transfer/Transfer.h"
#include "platform/Digest.h"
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
#include <utility>
#include <vector>


// How one request through the sink ended.
struct SinkResult {
    // What became of the reply's data.
    enum class Data {
        Ok,            // every stream that came was decoded and written, or nothing came
        Failed,        // the failure has been told (a file that cannot be written, data that cannot be
                       // decoded), or the run is stopping
        ServerReply,   // text where a bzip2 stream should start, kept in serverReply; not told
        SizeExceeded,  // a stream decoded to more than its entry's size; not told
        Cut,           // the reply ended inside a stream or went silent past the limit; not told
        ResumeRefused, // the bytes of a continued file do not fit what was written; not told
    };
    // CURLE_OK or the transfer library's error; a request whose bytes the sink refused ends with
    // CURLE_WRITE_ERROR.
    int transfer = 0;
    Data data = Data::Ok;
    // The server's text, read in the system's 8-bit code page.
    QString serverReply;
    // The reply as the transfer saw it (Perform only).
    TransferReply reply;

    // Both the transfer and the data succeeded.
    bool Ok() const { return transfer == 0 && data == Data::Ok; }
};

// Where the bytes of file requests go: decompresses the run of bzip2 streams while it arrives, one stream
// per entry of the step's plan, writes and hashes each file, compares its digest with the manifest's and
// moves on to the next entry. One sink serves one run; its state carries from one request to the next
// within a step.
//
// The transfer thread only hands the bytes over: each request gets a block decoder that decodes on every
// core and delivers the output, in order, on its own thread, where the sink hashes and writes it. That
// thread alone moves the sink's place in the plan; the transfer thread reads it under the sink's mutex
// (Completed). What must reach the player from there (a failure's box, a finished file) waits for the
// transfer thread.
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

    // The start of a step over `plan`, which must outlive it: from its first entry, nothing received yet,
    // the speed measured from now.
    void BeginStep(const FetchPlan& plan);
    // The step is over: the plan is no longer read.
    void EndStep();

    // Performs the request with its body coming here (the transfer's write function must be
    // WriteCallback), then waits until what arrived is decoded and written.
    SinkResult Perform(Transfer& transfer);

    // The transfer library's write callback; `sink` is the DownloadSink. Returns 0 to fail the request.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink);
    // One chunk of a reply: the bytes accepted, 0 to fail the request. An exception is kept for the
    // transfer to rethrow, as it must not cross the transfer library.
    std::size_t Write(char* data, std::size_t length);
    // The reply has ended: waits until its bytes are decoded and written, and reports what failed (once).
    // Perform calls it; so does whoever calls Write directly. The result's transfer is CURLE_OK.
    SinkResult Finish();

    // Closes the output file left open (after a failed request). Its working file goes too, unless a
    // sidecar keeps it for a later start.
    void CloseFile();

    // Before a request for the entry the step stands at alone: when the entry's partial file and its
    // sidecar still fit it (same entry, the written part hashes as recorded), the file continues from its
    // last complete block, and the result is the byte of its stream to ask from. Otherwise the file starts
    // empty.
    std::optional<std::int64_t> PrepareResume();
    // The request for the entry the step stands at alone goes again: Received() as it was before, the file
    // closed (its record kept) for PrepareResume.
    void AskAgain(std::int64_t receivedBefore);
    // The server could not continue the file: it starts over, with Received() as it was before.
    void StartOver(std::int64_t receivedBefore);

    // What the caller configures.
    // The request carries one file on its own: each complete block is recorded beside it.
    void SetKeepResumePoints(bool keep) { keepResumePoints_ = keep; }
    // The release's paths (FoldedPath): never taken as a working name.
    void SetReleasedPaths(QSet<QString> paths) { releasedPaths_ = std::move(paths); }
    // A file that matched stays under its working name for the caller to place (TakeCheckedPath);
    // turning it on forgets any such name kept before.
    void SetLeaveChecked(bool leave);
    // How long a reply's decoding may take nothing more; Perform takes its transfer's, so this is for
    // Write called directly.
    void SetLimits(const TransferLimits& limits) { limits_ = limits; }
    // How each request's decoder runs (threads, memory bounds).
    void SetDecoderOptions(const Bz2DecoderOptions& options) { decoderOptions_ = options; }

    // What the caller reads.
    // Entries of the step's plan done (written, or failed their digest), counting the entries of size 0
    // that follow a done one; the plan's Size() once every stream came. Any thread.
    std::size_t Completed() const;
    // The working name of the last file left checked, which is then the caller's; empty when none was.
    QString TakeCheckedPath() { return std::exchange(checkedPath_, QString()); }
    // Bytes received in the current step.
    std::int64_t Received() const { return received_; }
    // Files whose content did not match the manifest: the run is then no success.
    int FailedFiles() const { return failedFiles_; }
    // An output file is open (a request's file not finished).
    bool FileOpen() const { return file_ != platform::kInvalidFile; }
    // The speed is measured from this counter reading on (BeginStep and each file alone: now).
    void SetSampleStart(std::int64_t counter) { meter_.RestartAt(counter, received_); }
    // How the latest request ended, as Perform or Finish returned it.
    const SinkResult& LastResult() const { return lastResult_; }

private:
    // No entry: the step has none left, or the window shows none.
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    // A file the delivery thread has finished.
    struct Finished {
        std::size_t entry = 0;
        bool matched = false;
        std::int64_t decoded = 0;
        std::size_t next = kNoEntry; // the entry written next
        std::int64_t bytes = 0;      // of its stream
    };

    // The decoder's side, on its delivery thread.
    std::int64_t StreamStart(int streamIndex) override;
    bool Data(const char* data, std::size_t length) override;
    bool BlockEnd(const Bz2ResumePoint& point) override;
    bool StreamEnd(int streamIndex) override;

    // The path of the plan's entry `index`; empty past its end.
    QString PathAt(std::size_t index) const;
    // Opens the working file of the entry the step stands at, for a request that starts it.
    bool OpenFirstFile(const File& entry);
    // The working file for `target`, fresh or as it is; false with errno set when it cannot be had.
    bool OpenOutput(const QString& target, bool keep);
    // Delivery thread: the checked file takes the released name, or the changed bytes go. False after a
    // refusal when the rename failed.
    bool Place(const File& entry, bool matched);
    // The status and lines of a step's first file.
    void ShowFirstFile(std::size_t index);
    // A new file: fresh digest.
    void StartFile(const File& entry);
    // Ends the request's decoder (stopping it first unless `drain`) and shows what failed.
    SinkResult::Data EndDecoder(bool drain);
    SinkResult::Data Conclude(const Bz2Result& result);
    // Transfer thread: the boxes, notices and status of files the delivery thread has finished.
    void ShowFinished();
    // The transfer's values; all: applied with everything pending, not only at the redraw rate.
    void ShowProgress(bool all);
    // Delivery thread: keeps a failure's notice for the transfer thread, which tells it; returns false.
    bool Refuse(RunNotice notice);
    void Assert(bool ok, const char* text, int line);
    // The decoder's wait for room has lasted too long, or the run is stopping.
    bool AbandonWait() const;

    RunView& run_;
    const std::int64_t frequency_;
    TransferLimits limits_;
    Bz2DecoderOptions decoderOptions_;
    bool keepResumePoints_ = false;
    QSet<QString> releasedPaths_;
    bool leaveChecked_ = false;
    QString checkedPath_;

    // The step's entries; set between BeginStep and EndStep, while no decoder runs.
    const FetchPlan* plan_ = nullptr;
    platform::Digest digest_{platform::Digest::Kind::Md5};
    std::unique_ptr<Bz2BlockDecoder> decoder_;
    // The output file being written; invalid after the sink has closed one.
    platform::FileHandle file_ = platform::kInvalidFile;
    // Bytes received in the current step, and when the request's first byte arrived.
    std::int64_t received_ = 0;
    std::int64_t requestStart_ = 0;
    int failedFiles_ = 0;
    SinkResult lastResult_;
    // An exception met inside the write callback, for the transfer to rethrow.
    std::exception_ptr pendingException_;
    // Where the next request's decoder continues the current file, and whether this one does.
    std::optional<Bz2ResumePoint> resumeNext_;
    bool resuming_ = false;
    // How the data of the request failed; kept until a Finish without a decoder returns it or the next
    // request's decoder starts.
    std::optional<SinkResult::Data> failure_;
    QString serverReply_;

    SpeedMeter meter_;

    // The released path the output file will take, and its working names.
    QString target_;
    WorkingNames names_;

    // The entry whose status the window was last given; transfer thread.
    std::size_t shown_ = kNoEntry;

    // Guards what the delivery thread hands over to the transfer thread.
    mutable std::mutex mutex_;
    // The entry being written: the delivery thread alone moves it while a decoder runs.
    std::size_t position_ = 0;
    // Its decoded bytes so far.
    std::int64_t decoded_ = 0;
    std::vector<Finished> finished_;
    std::optional<RunNotice> refusal_;
    const char* assertionText_ = nullptr;
    int assertionLine_ = 0;
    std::exception_ptr deliveryException_;
    // Delivery thread: where the current stream's next block starts, in bits from the stream's start.
    std::int64_t streamBits_ = 0;
    // Counter reading of the decoder's last output, for the silence limit while Push waits.
    std::atomic<std::int64_t> lastOutput_{0};
};
