#include "engine/DownloadSink.h"

#include "engine/ProgressTexts.h"
#include "engine/ResumeSidecar.h"
#include "engine/Transfer.h"
#include "formats/Manifest.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/SupportLog.h"

#include <openssl/evp.h>

#include <bzlib.h>
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The digest steps keep the names their assertion texts carry, whichever digest the entry asks for.
int MD5_Init(EVP_MD_CTX* context, const EVP_MD* md) {
    return EVP_DigestInit_ex(context, md, nullptr);
}
int MD5_Update(EVP_MD_CTX* context, const void* data, std::size_t length) {
    return EVP_DigestUpdate(context, data, length);
}
int MD5_Final(unsigned char* md, EVP_MD_CTX* context, unsigned int expected) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, md, &length) == 1 && length == expected ? 1 : 0;
}

// Whether the finished digest is the one the entry gives: its SHA-256 when it has one, else its MD5.
bool DigestMatches(const unsigned char* md, const File& entry) {
    return entry.hasSha256 ? std::memcmp(md, entry.sha256.data(), entry.sha256.size()) == 0
                           : std::memcmp(md, entry.hash.data(), entry.hash.size()) == 0;
}

bool IsEndMarker(const File& record) {
    return record.size == 0 && record.path.isEmpty();
}

// The digest of what the context has taken so far, the context left as it is.
QByteArray DigestSoFar(EVP_MD_CTX* context) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context) != 1 ||
        EVP_DigestFinal_ex(copy.get(), md, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(length));
}

QString FromAnsi(const std::string& bytes) {
    return platform::FromAnsi(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

void DownloadSink::DigestFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

DownloadSink::DownloadSink(RunView& runView) : frequency(platform::CounterFrequency()), run(runView) {}

DownloadSink::~DownloadSink() {
    if (decoder) {
        decoder->Stop();
        decoder.reset();
    }
    CloseFile();
}

void DownloadSink::BeginStep() {
    received = 0;
    sampleStart = platform::CounterNow();
}

int DownloadSink::Perform(Transfer& transfer) {
    limits = transfer.limits;
    int result;
    try {
        result = transfer.Perform(pendingException);
    } catch (...) {
        if (decoder) {
            decoder->Stop();
            decoder.reset();
        }
        throw;
    }
    const bool decodedWell = Finish();
    if (result != CURLE_OK)
        return result;
    return decodedWell ? CURLE_OK : CURLE_WRITE_ERROR;
}

std::size_t DownloadSink::WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink) {
    return static_cast<DownloadSink*>(sink)->Write(data, size * nmemb);
}

std::size_t DownloadSink::Write(char* data, std::size_t length) {
    // A stop request ends the request here; the file being written is not complete and is not recorded.
    if (run.StopRequested())
        return 0;
    try {
        if (!decoder) {
            if (run.current == nullptr)
                return 0;
            if ((received == 0 || file == platform::kInvalidFile) && !OpenFirstFile())
                return 0;
            requestStart = received;
            failed = false;
            lastOutput = platform::CounterNow();
            Bz2DecoderOptions options = decoderOptions;
            options.abandonWait = [this] { return AbandonWait(); };
            resuming = resumeNext.has_value();
            resumeRefused = false;
            if (resuming) {
                options.resume = true;
                options.resumeFrom = *std::exchange(resumeNext, std::nullopt);
            }
            decoder = std::make_unique<Bz2BlockDecoder>(static_cast<Bz2Consumer&>(*this), options);
        }
        const bool pushed = decoder->Push(data, length);
        received += static_cast<std::int64_t>(length);
        if (!pushed) {
            EndDecoder(false);
            return 0;
        }
        ShowFinished();
        ShowProgress(false);
        return length;
    } catch (...) {
        pendingException = std::current_exception();
        failed = true;
        return 0;
    }
}

bool DownloadSink::Finish() {
    if (!decoder)
        return !std::exchange(failed, false);
    // What arrived is decoded to the end unless the run is stopping: the files complete in it are kept.
    return EndDecoder(!run.StopRequested());
}

void DownloadSink::CloseFile() {
    if (file == platform::kInvalidFile)
        return;
    platform::CloseFile(file);
    file = platform::kInvalidFile;
    // Partial content is worth keeping only where a sidecar says how to continue it.
    if (!platform::FileExists(names.sidecar))
        platform::RemoveFile(names.part);
}

bool DownloadSink::OpenOutput(const QString& outputTarget, bool keep) {
    CloseFile();
    if (!IsGamePath(outputTarget)) {
        errno = EINVAL;
        return false;
    }
    if (const int blocker = platform::ReplaceBlocker(outputTarget)) {
        errno = blocker;
        return false;
    }
    target = outputTarget;
    names = WorkingNamesFor(outputTarget, releasedPaths);
    file = keep ? platform::OpenFileForWriteKeep(names.part) : platform::CreateFreshFile(names.part);
    return file != platform::kInvalidFile;
}

bool DownloadSink::Place(const File& record, bool matched) {
    if (matched && record.executable && record.path != platform::ExecutableName() &&
        !platform::MakeExecutable(file))
        platform::SupportLog::Write(QStringLiteral("cannot make %1 executable: error %2")
                                        .arg(record.path)
                                        .arg(platform::LastError()));
    platform::CloseFile(file);
    file = platform::kInvalidFile;
    if (keepResumePoints)
        RemoveResumeSidecar(names.sidecar);
    if (!matched) {
        platform::RemoveFile(names.part);
        return true;
    }
    if (leaveChecked) {
        checkedPath = names.part;
        return true;
    }
    if (platform::ReplaceFile(names.part, target))
        return true;
    const int error = platform::LastError();
    platform::RemoveFile(names.part);
    return Refuse(RunNotice{RunNotice::Kind::DiskFailure, record.path, QString::number(error),
                            platform::MbIcon::None, record.path, error});
}

void DownloadSink::StartFile() {
    if (!c)
        c.reset(EVP_MD_CTX_new());
    Assert(c && MD5_Init(c.get(), run.current->hasSha256 ? EVP_sha256() : EVP_md5()) == 1,
           "MD5_Init(&c) == 1", __LINE__);
}

// The first file of a step, on the transfer thread before the request's decoder exists.
bool DownloadSink::OpenFirstFile() {
    const QString& path = run.current->path;
    const bool first = received == 0;
    // The running executable cannot be overwritten while it runs: its new version waits beside it.
    const QString name = first && path == platform::ExecutableName() ? path + QStringLiteral(".new") : path;
    // A request repeated from its first file finds the previous attempt's file still open.
    if (!OpenOutput(name, false)) {
        const int error = platform::LastError();
        const bool busy = error == ETXTBSY || error == EBUSY;
        run.Report(RunNotice{busy ? RunNotice::Kind::FileInUse : RunNotice::Kind::DiskFailure,
                             busy ? run.StatusText(11) : name, QString::number(error),
                             platform::MbIcon::Error, name, error});
        return false;
    }
    StartFile();
    if (assertionText != nullptr)
        platform::AssertionFailed(assertionText, __FILE__, assertionLine);
    if (first)
        ShowFirstFile();
    writing = shownFile = run.current;
    decoded = 0;
    return true;
}

void DownloadSink::ShowFirstFile() {
    run.ShowStatus(4, run.current->path);
    run.fields.SetDownloadVisible(true).SetSpeedVisible(true);
    run.fields.SetFilePosition(0).SetFileMax(run.current->size).SetSpeedText(QString());
    run.Apply();
    receivedAtSample = 0;
    writing = shownFile = run.current;
}

std::optional<std::int64_t> DownloadSink::PrepareResume() {
    const File& entry = *run.current;
    resumeNext.reset();
    // The previous file's request has ended: nothing of it stays open.
    CloseFile();
    const WorkingNames entryNames = WorkingNamesFor(entry.path, releasedPaths);
    std::optional<ResumeRecord> record;
    if (entry.path != platform::ExecutableName() && IsGamePath(entry.path) &&
        platform::ReplaceBlocker(entry.path) == 0)
        record = ReadResumeSidecar(entryNames.sidecar, entry);
    if (record) {
        // The written part must still be what the sidecar describes: hash it again.
        StartFile();
        const platform::FileHandle in = platform::OpenFileForReadNoFollow(entryNames.part);
        std::int64_t left = record->point.decoded;
        if (in != platform::kInvalidFile) {
            std::vector<char> buffer(1 << 20);
            while (left > 0) {
                const std::int64_t n = platform::ReadFile(
                    in, buffer.data(),
                    std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
                if (n <= 0)
                    break;
                Assert(MD5_Update(c.get(), buffer.data(), static_cast<std::size_t>(n)) == 1,
                       "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1", __LINE__);
                left -= n;
            }
            platform::CloseFile(in);
        }
        if (assertionText != nullptr)
            platform::AssertionFailed(assertionText, __FILE__, assertionLine);
        if (left != 0 || DigestSoFar(c.get()) != record->prefixDigest)
            record.reset();
    }
    if (record && (!OpenOutput(entry.path, true) || !platform::ResizeFile(file, record->point.decoded)))
        record.reset();
    if (!record) {
        // The file starts over: the first write makes its working file anew.
        RemoveResumeSidecar(entryNames.sidecar);
        CloseFile();
        return std::nullopt;
    }
    if (received == 0)
        ShowFirstFile();
    writing = shownFile = run.current;
    decoded = record->point.decoded;
    resumeNext = record->point;
    const std::int64_t from = record->point.nextBlockBit / 8;
    // What was fetched before counts as received: the bars go on from where they were.
    received += from;
    return from;
}

void DownloadSink::StartOver(std::int64_t receivedBefore) {
    RemoveResumeSidecar(WorkingNamesFor(run.current->path, releasedPaths).sidecar);
    resumeNext.reset();
    received = receivedBefore;
    decoded = 0;
    // The next write makes the working file anew.
    CloseFile();
}

bool DownloadSink::EndDecoder(bool drain) {
    if (!drain)
        decoder->Stop();
    const Bz2Result result = decoder->Finish();
    decoder.reset();
    // The request's last values reach the window before any box about it.
    ShowFinished();
    ShowProgress(true);
    return Conclude(result);
}

bool DownloadSink::Conclude(const Bz2Result& result) {
    ShowFinished();
    if (deliveryException)
        std::rethrow_exception(std::exchange(deliveryException, nullptr));
    if (assertionText != nullptr)
        platform::AssertionFailed(assertionText, __FILE__, assertionLine);
    if (result.status == Bz2Status::Ok) {
        bzResult = result.streamsCompleted > 0 ? BZ_STREAM_END : BZ_OK;
        return true;
    }
    failed = true;
    // A request ended by a stop request failed on purpose: there is nothing to tell.
    if (run.StopRequested())
        return false;
    if (refusal) {
        run.Report(*std::exchange(refusal, std::nullopt));
        return false;
    }
    if (resuming && result.status != Bz2Status::UnexpectedEof && result.status != Bz2Status::Stopped &&
        result.status != Bz2Status::ConsumerStopped) {
        // The server's bytes do not continue what was written: the caller starts the file over.
        resumeRefused = true;
        return false;
    }
    if (IsEndMarker(*run.current)) {
        // Bytes after the last record's stream.
        bzResult = BZ_PARAM_ERROR;
        CloseFile();
        run.Report(RunNotice{RunNotice::Kind::DecodeFailed, FromAnsi(result.errorBytes),
                             QStringLiteral("BZ_Error: %1").arg(bzResult), platform::MbIcon::None,
                             run.current->path, 0});
        return false;
    }
    switch (result.status) {
    case Bz2Status::DataErrorMagic:
        // Text instead of bzip2 data: the server's answer, which the caller may act on. The file and the
        // digest stay as they are for a request repeated from this record.
        bzResult = BZ_DATA_ERROR_MAGIC;
        serverReply = FromAnsi(result.errorBytes);
        received = requestStart + result.errorOffset;
        return false;
    case Bz2Status::SizeExceeded:
        // A stream decoding to more than its record declares (a bzip2 bomb) fails the file at its size.
        CloseFile();
        return false;
    case Bz2Status::UnexpectedEof:
    case Bz2Status::Stopped:
    case Bz2Status::ConsumerStopped:
        // A cut reply, or one given up at the silence limit: the caller reports the file.
        return false;
    default:
        bzResult = static_cast<int>(result.status);
        CloseFile();
        run.Report(RunNotice{RunNotice::Kind::DecodeFailed, FromAnsi(result.errorBytes),
                             QStringLiteral("BZ_Error: %1").arg(bzResult), platform::MbIcon::None,
                             run.current->path, 0});
        return false;
    }
}

void DownloadSink::ShowFinished() {
    std::vector<Finished> done;
    {
        std::lock_guard lock(mutex);
        done.swap(finished);
    }
    for (const Finished& f : done) {
        run.fields.SetFilePosition(f.decoded);
        if (!f.matched) {
            run.Report(RunNotice{RunNotice::Kind::HashMismatch, QStringLiteral("Hashes mismatch!"),
                                 f.record->path, platform::MbIcon::Error, f.record->path, 0});
            ++failedFiles;
        }
        run.FileDone(*f.record, f.matched);
        shownFile = f.next;
        if (f.next != nullptr) {
            run.ShowStatus(4, f.next->path);
            run.fields.SetFilePosition(0).SetFileMax(f.next->size);
            run.Apply();
        }
    }
}

void DownloadSink::ShowProgress(bool all) {
    {
        std::lock_guard lock(mutex);
        if (writing == shownFile && shownFile != nullptr)
            run.fields.SetFilePosition(decoded);
    }
    run.fields.SetTotalPosition(received);
    run.fields.SetDownloadText(DownloadProgressText(received, run.total));
    sampleNow = platform::CounterNow();
    if (sampleNow - sampleStart > frequency) {
        const double seconds = static_cast<double>(sampleNow - sampleStart) / static_cast<double>(frequency);
        const double speed = static_cast<double>(received - receivedAtSample) / seconds;
        run.fields.SetSpeedText(SpeedText(speed));
        sampleStart = sampleNow;
        receivedAtSample = received;
    }
    if (all)
        run.Apply();
    else
        run.ApplyProgress();
}

bool DownloadSink::AbandonWait() const {
    const std::int64_t quiet = platform::CounterNow() - lastOutput;
    const auto silence = std::chrono::duration_cast<std::chrono::duration<double>>(limits.silence);
    return run.StopRequested() ||
           static_cast<double>(quiet) > silence.count() * static_cast<double>(frequency);
}

void DownloadSink::Assert(bool ok, const char* text, int line) {
    if (ok || assertionText != nullptr)
        return;
    std::lock_guard lock(mutex);
    assertionText = text;
    assertionLine = line;
}

bool DownloadSink::Refuse(RunNotice box) {
    std::lock_guard lock(mutex);
    if (!refusal)
        refusal = std::move(box);
    return false;
}

std::int64_t DownloadSink::StreamStart(int) {
    // A stream after the list's last record has no file: any output passes its bound of 0.
    return IsEndMarker(*run.current) ? 0 : run.current->size;
}

bool DownloadSink::Data(const char* data, std::size_t length) {
    if (run.StopRequested())
        return false;
    try {
        Assert(MD5_Update(c.get(), data, length) == 1,
               "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1", __LINE__);
        if (assertionText != nullptr)
            return false;
        const auto count = static_cast<std::int64_t>(length);
        const std::int64_t n = platform::WriteFile(file, data, count);
        if (n != count) {
            const int error = platform::LastError();
            return Refuse(RunNotice{
                RunNotice::Kind::DiskFailure,
                QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2").arg(n < 0 ? 0 : n).arg(count),
                QString::number(error), platform::MbIcon::Error, run.current->path, error});
        }
        lastOutput = platform::CounterNow();
        std::lock_guard lock(mutex);
        decoded += count;
        return true;
    } catch (...) {
        std::lock_guard lock(mutex);
        deliveryException = std::current_exception();
        return false;
    }
}

bool DownloadSink::BlockEnd(const Bz2ResumePoint& point) {
    lastOutput = platform::CounterNow();
    // Every byte of the block is written: a later start may continue after it. Without a sidecar the file
    // simply starts over then.
    if (keepResumePoints)
        WriteResumeSidecar(names.sidecar, *run.current, ResumeRecord{point, DigestSoFar(c.get())});
    return true;
}

bool DownloadSink::StreamEnd(int) {
    try {
        File*& current = run.current;
        unsigned char md[32];
        Assert(MD5_Final(md, c.get(), current->hasSha256 ? 32 : 16) == 1, "MD5_Final(md, &c) == 1", __LINE__);
        if (assertionText != nullptr)
            return false;
        lastOutput = platform::CounterNow();
        const bool matched = DigestMatches(md, *current);
        const File* done = current;
        if (!Place(*done, matched))
            return false;
        ++current;
        while (current->size == 0 && !current->path.isEmpty())
            ++current;
        const bool more = current->size != 0;
        {
            // The transfer thread shows the file's end and the next one's start.
            std::lock_guard lock(mutex);
            finished.push_back(Finished{done, matched, decoded, more ? current : nullptr});
            writing = current;
            decoded = 0;
        }
        // A file fetched on its own has a request of its own, which opens its working file.
        if (!more || keepResumePoints)
            return true;
        if (!OpenOutput(current->path, false)) {
            const int error = platform::LastError();
            return Refuse(RunNotice{RunNotice::Kind::DiskFailure, current->path, QString::number(error),
                                    platform::MbIcon::None, current->path, error});
        }
        StartFile();
        return assertionText == nullptr;
    } catch (...) {
        std::lock_guard lock(mutex);
        deliveryException = std::current_exception();
        return false;
    }
}
