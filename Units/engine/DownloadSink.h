#pragma once

#include "Units/engine/RunView.h"
#include "platform/Files.h"

#include <QString>

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

struct evp_md_ctx_st;

// Where the bytes of file requests go: decompresses the run of bzip2 streams while it arrives, one stream
// per record of the download list from the run's `current` on, writes and hashes each file, compares its
// digest with the manifest's and moves `current` on. One sink serves one run; its state carries from one
// request to the next within a step.
class DownloadSink {
public:
    explicit DownloadSink(RunView& run);
    // Releases the decoder and closes a file a failed request left open.
    ~DownloadSink();

    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // The start of a step: nothing received yet, the speed measured from now.
    void BeginStep();

    // The transfer library's write callback; `sink` is the DownloadSink. Returns 0 to fail the request.
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink);
    // One chunk of a reply: the bytes accepted, 0 to fail the request. An exception is kept in
    // pendingException, as it must not cross the transfer library.
    std::size_t Write(char* data, std::size_t length);

    // Closes the output file left open (after a failed request).
    void CloseFile();

    // The output file being written; invalid after the sink has closed one.
    platform::FileHandle file = platform::kInvalidFile;
    // Bytes received in the current step.
    std::int64_t received = 0;
    // Result of the last decompression step.
    int bzResult = 0;
    // Files whose content did not match the manifest: the run is then no success.
    int failedFiles = 0;
    // The last reply chunk that was not bzip2 data, read in the system's 8-bit code page.
    QString serverReply;
    // An exception met inside the write callback; the request's caller rethrows it.
    std::exception_ptr pendingException;

    // Speed sampling: counter readings and the count at the last sample.
    std::int64_t sampleStart = 0;
    std::int64_t sampleNow = 0;
    std::int64_t receivedAtSample = 0;
    const std::int64_t frequency;

private:
    struct DigestFree {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::size_t Consume(char* data, std::size_t length);
    bool OpenFirstFile();
    // A new file: fresh digest and decoder.
    void StartFile();
    void EndDecoder();
    void Hash(const char* bytes, unsigned int count);
    // Writes what the decoder produced; false after the failure was shown.
    bool WriteOut(const char* bytes, unsigned int count);
    void ShowProgress();
    // True after failing the file whose output has just passed its declared size.
    bool PassesDeclaredSize();
    // Bytes the decoder produced for the current file so far.
    std::int64_t DecodedBytes() const;

    RunView& run;
    bz_stream strm{};
    // Whether strm holds decoder state that BZ2_bzDecompressEnd must release.
    bool strmActive = false;
    std::unique_ptr<evp_md_ctx_st, DigestFree> c;
};
