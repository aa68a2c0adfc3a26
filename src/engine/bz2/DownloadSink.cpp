#include "engine/bz2/DownloadSink.h"

#include "engine/bz2/ResumeSidecar.h"
#include "engine/transfer/Transfer.h"
#include "formats/Manifest.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/SupportLog.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The digest steps keep the names their assertion texts carry, whichever digest the entry asks for.
int MD5_Init(platform::Digest& c, bool sha256) {
    return c.Start(sha256 ? platform::Digest::Kind::Sha256 : platform::Digest::Kind::Md5) ? 1 : 0;
}
int MD5_Update(platform::Digest& c, const void* data, std::size_t length) {
    return c.Update(data, length) ? 1 : 0;
}
int MD5_Final(unsigned char* md, platform::Digest& c) {
    return c.Final(md) ? 1 : 0;
}

// Whether the finished digest is the one the entry gives: its SHA-256 when it has one, else its MD5.
bool DigestMatches(const unsigned char* md, const File& entry) {
    return entry.hasSha256 ? std::memcmp(md, entry.sha256.data(), entry.sha256.size()) == 0
                           : std::memcmp(md, entry.hash.data(), entry.hash.size()) == 0;
}

QString FromAnsi(const std::string& bytes) {
    return platform::FromAnsi(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

DownloadSink::DownloadSink(RunView& run) : run_(run), frequency_(platform::CounterFrequency()) {}

DownloadSink::~DownloadSink() {
    if (decoder_) {
        decoder_->Stop();
        decoder_.reset();
    }
    CloseFile();
}

void DownloadSink::BeginStep(const FetchPlan& plan) {
    EndStep();
    {
        std::lock_guard lock(mutex_);
        plan_ = &plan;
        position_ = 0;
        decoded_ = 0;
    }
    shown_ = kNoEntry;
    received_ = 0;
    meter_.Restart();
}

void DownloadSink::EndStep() {
    if (decoder_) {
        decoder_->Stop();
        decoder_.reset();
    }
    // What a stopped decoder left unshown names entries of this plan.
    std::lock_guard lock(mutex_);
    finished_.clear();
    refusal_.reset();
    plan_ = nullptr;
}

std::size_t DownloadSink::Completed() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void DownloadSink::SetLeaveChecked(bool leave) {
    leaveChecked_ = leave;
    if (leave)
        checkedPath_.clear();
}

QString DownloadSink::PathAt(std::size_t index) const {
    return plan_ != nullptr && index < plan_->Size() ? (*plan_)[index].path : QString();
}

SinkResult DownloadSink::Perform(Transfer& transfer) {
    limits_ = transfer.limits;
    TransferReply reply;
    try {
        reply = transfer.Perform(pendingException_);
    } catch (...) {
        if (decoder_) {
            decoder_->Stop();
            decoder_.reset();
        }
        throw;
    }
    SinkResult result = Finish();
    // What the sink refused, in the words of the transfer layer (its decoder may notice only after the
    // reply has ended).
    const bool received = reply.kind == ReplyKind::Ok || reply.kind == ReplyKind::Abandoned;
    if (received && result.data == SinkResult::Data::SizeExceeded)
        reply.kind = ReplyKind::TooLarge;
    else if (received && result.data == SinkResult::Data::ResumeRefused)
        reply.kind = ReplyKind::RefusedRange;
    result.transfer = reply.code;
    result.reply = reply;
    lastResult_.transfer = reply.code;
    lastResult_.reply = reply;
    return result;
}

std::size_t DownloadSink::WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink) {
    return static_cast<DownloadSink*>(sink)->Write(data, size * nmemb);
}

std::size_t DownloadSink::Write(char* data, std::size_t length) {
    // A stop request ends the request here; the file being written is not complete and is not recorded.
    if (run_.StopRequested())
        return 0;
    try {
        if (!decoder_) {
            // A request starts at the entry the last one left the step at.
            const std::size_t position = Completed();
            if (plan_ == nullptr || position >= plan_->Size())
                return 0;
            if ((received_ == 0 || file_ == platform::kInvalidFile) && !OpenFirstFile((*plan_)[position]))
                return 0;
            requestStart_ = received_;
            failure_.reset();
            lastOutput_ = platform::CounterNow();
            Bz2DecoderOptions options = decoderOptions_;
            options.abandonWait = [this] { return AbandonWait(); };
            resuming_ = resumeNext_.has_value();
            if (resuming_) {
                options.resume = true;
                options.resumeFrom = *std::exchange(resumeNext_, std::nullopt);
            }
            decoder_ = std::make_unique<Bz2BlockDecoder>(static_cast<Bz2Consumer&>(*this), options);
        }
        const bool pushed = decoder_->Push(data, length);
        received_ += static_cast<std::int64_t>(length);
        if (!pushed) {
            EndDecoder(false);
            return 0;
        }
        ShowFinished();
        ShowProgress(false);
        return length;
    } catch (...) {
        // It must not cross the transfer library: Perform rethrows it once the request has ended.
        pendingException_ = std::current_exception();
        failure_ = SinkResult::Data::Failed;
        return 0;
    }
}

SinkResult DownloadSink::Finish() {
    SinkResult result;
    if (!decoder_)
        result.data = std::exchange(failure_, std::nullopt).value_or(SinkResult::Data::Ok);
    else
        // What arrived is decoded to the end unless the run is stopping: the files complete in it are kept.
        result.data = EndDecoder(!run_.StopRequested());
    if (result.data == SinkResult::Data::ServerReply)
        result.serverReply = serverReply_;
    lastResult_ = result;
    return result;
}

void DownloadSink::CloseFile() {
    if (file_ == platform::kInvalidFile)
        return;
    platform::CloseFile(file_);
    file_ = platform::kInvalidFile;
    // Partial content is worth keeping only where a sidecar says how to continue it.
    if (!platform::FileExists(names_.sidecar))
        platform::RemoveFile(names_.part);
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
    target_ = outputTarget;
    names_ = WorkingNamesFor(outputTarget, releasedPaths_);
    file_ = keep ? platform::OpenFileForWriteKeep(names_.part) : platform::CreateFreshFile(names_.part);
    return file_ != platform::kInvalidFile;
}

bool DownloadSink::Place(const File& entry, bool matched) {
    if (matched && entry.executable && entry.path != platform::ExecutableName() &&
        !platform::MakeExecutable(file_))
        platform::SupportLog::Write(
            QStringLiteral("cannot make %1 executable: error %2").arg(entry.path).arg(platform::LastError()));
    platform::CloseFile(file_);
    file_ = platform::kInvalidFile;
    if (keepResumePoints_)
        RemoveResumeSidecar(names_.sidecar);
    if (!matched) {
        platform::RemoveFile(names_.part);
        return true;
    }
    if (leaveChecked_) {
        checkedPath_ = names_.part;
        return true;
    }
    if (platform::ReplaceFile(names_.part, target_)) {
        // What a cut pack of the file kept, and the .bz2 record of an earlier try, are of no more use.
        const WorkingNames pack = WorkingNamesFor(target_ + QStringLiteral(".zst"), releasedPaths_);
        platform::RemoveFile(pack.part);
        platform::RemoveFile(pack.sidecar);
        platform::RemoveFile(names_.sidecar);
        return true;
    }
    const int error = platform::LastError();
    platform::RemoveFile(names_.part);
    return Refuse(RunNotice{RunNotice::Kind::DiskFailure, entry.path, QString::number(error),
                            platform::MbIcon::None, entry.path, error});
}

void DownloadSink::StartFile(const File& entry) {
    Assert(MD5_Init(digest_, entry.hasSha256) == 1, "MD5_Init(&c) == 1", __LINE__);
}

// The first file of a step, on the transfer thread before the request's decoder exists.
bool DownloadSink::OpenFirstFile(const File& entry) {
    const QString& path = entry.path;
    const bool first = received_ == 0;
    // The running executable cannot be overwritten while it runs: its new version waits beside it.
    const QString name = first && path == platform::ExecutableName() ? path + QStringLiteral(".new") : path;
    // A request repeated from its first file finds the previous attempt's file still open.
    if (!OpenOutput(name, false)) {
        const int error = platform::LastError();
        const bool busy = error == ETXTBSY || error == EBUSY;
        run_.Report(RunNotice{busy ? RunNotice::Kind::FileInUse : RunNotice::Kind::DiskFailure,
                              busy ? run_.StatusText(kFileInUseText) : name, QString::number(error),
                              platform::MbIcon::Error, name, error});
        return false;
    }
    StartFile(entry);
    if (assertionText_ != nullptr)
        platform::ThrowAssertion(assertionText_, __FILE__, assertionLine_);
    const std::size_t position = Completed();
    if (first)
        ShowFirstFile(position);
    shown_ = position;
    std::lock_guard lock(mutex_);
    decoded_ = 0;
    return true;
}

void DownloadSink::ShowFirstFile(std::size_t index) {
    const File& entry = (*plan_)[index];
    run_.Status(RunStatus::Downloading, entry.path);
    run_.Step(RunStep::File, entry.path, FileRoute::Bz2);
    RunProgress progress{RunProgress::Phase::Fetch, 0, entry.size, received_, plan_->TotalBytes(), received_};
    progress.speed = RunProgress::kSpeedRestarted;
    run_.Progress(progress, true);
    shown_ = index;
}

std::optional<std::int64_t> DownloadSink::PrepareResume() {
    const std::size_t position = Completed();
    const File& entry = (*plan_)[position];
    resumeNext_.reset();
    // The previous file's request has ended: nothing of it stays open.
    CloseFile();
    const WorkingNames entryNames = WorkingNamesFor(entry.path, releasedPaths_);
    std::optional<ResumeRecord> record;
    if (entry.path != platform::ExecutableName() && IsGamePath(entry.path) &&
        platform::ReplaceBlocker(entry.path) == 0)
        record = ReadResumeSidecar(entryNames.sidecar, entry);
    if (record) {
        // The written part must still be what the sidecar describes: hash it again.
        StartFile(entry);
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
                Assert(MD5_Update(digest_, buffer.data(), static_cast<std::size_t>(n)) == 1,
                       "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1", __LINE__);
                left -= n;
            }
            platform::CloseFile(in);
        }
        if (assertionText_ != nullptr)
            platform::ThrowAssertion(assertionText_, __FILE__, assertionLine_);
        if (left != 0 || digest_.SoFar() != record->prefixDigest)
            record.reset();
    }
    if (record && (!OpenOutput(entry.path, true) || !platform::ResizeFile(file_, record->point.decoded)))
        record.reset();
    if (!record) {
        // The file starts over: the first write makes its working file anew.
        RemoveResumeSidecar(entryNames.sidecar);
        CloseFile();
        return std::nullopt;
    }
    if (received_ == 0)
        ShowFirstFile(position);
    shown_ = position;
    {
        std::lock_guard lock(mutex_);
        decoded_ = record->point.decoded;
    }
    resumeNext_ = record->point;
    const std::int64_t from = record->point.nextBlockBit / 8;
    // What was fetched before counts as received: the bars go on from where they were.
    received_ += from;
    return from;
}

void DownloadSink::AskAgain(std::int64_t receivedBefore) {
    received_ = receivedBefore;
    CloseFile();
}

void DownloadSink::StartOver(std::int64_t receivedBefore) {
    RemoveResumeSidecar(WorkingNamesFor(PathAt(Completed()), releasedPaths_).sidecar);
    resumeNext_.reset();
    received_ = receivedBefore;
    {
        std::lock_guard lock(mutex_);
        decoded_ = 0;
    }
    // The next write makes the working file anew.
    CloseFile();
}

SinkResult::Data DownloadSink::EndDecoder(bool drain) {
    if (!drain)
        decoder_->Stop();
    const Bz2Result result = decoder_->Finish();
    decoder_.reset();
    // The request's last values reach the window before any box about it.
    ShowFinished();
    ShowProgress(true);
    const SinkResult::Data data = Conclude(result);
    if (data != SinkResult::Data::Ok)
        failure_ = data;
    return data;
}

SinkResult::Data DownloadSink::Conclude(const Bz2Result& result) {
    using enum SinkResult::Data;
    ShowFinished();
    if (deliveryException_)
        std::rethrow_exception(std::exchange(deliveryException_, nullptr));
    if (assertionText_ != nullptr)
        platform::ThrowAssertion(assertionText_, __FILE__, assertionLine_);
    if (result.status == Bz2Status::Ok)
        return Ok;
    // A request ended by a stop request failed on purpose: there is nothing to tell.
    if (run_.StopRequested())
        return Failed;
    if (refusal_) {
        run_.Report(*std::exchange(refusal_, std::nullopt));
        return Failed;
    }
    if (resuming_ && result.status != Bz2Status::UnexpectedEof && result.status != Bz2Status::Stopped &&
        result.status != Bz2Status::ConsumerStopped) {
        // The server's bytes do not continue what was written: the caller starts the file over.
        return ResumeRefused;
    }
    // The decoder has ended: the place it left is the transfer thread's to read.
    const std::size_t position = Completed();
    if (position >= plan_->Size()) {
        // Bytes after the last entry's stream.
        CloseFile();
        run_.Report(RunNotice{RunNotice::Kind::DecodeFailed, FromAnsi(result.errorBytes),
                              QStringLiteral("BZ_Error: %1").arg(BZ_PARAM_ERROR), platform::MbIcon::None,
                              QString(), 0});
        return Failed;
    }
    switch (result.status) {
    case Bz2Status::DataErrorMagic:
        // Text instead of bzip2 data: the server's answer, which the caller may act on. The file and the
        // digest stay as they are for a request repeated from this entry.
        serverReply_ = FromAnsi(result.errorBytes);
        received_ = requestStart_ + result.errorOffset;
        return ServerReply;
    case Bz2Status::SizeExceeded:
        // A stream decoding to more than its entry declares (a bzip2 bomb) fails the file at its size.
        CloseFile();
        return SizeExceeded;
    case Bz2Status::UnexpectedEof:
    case Bz2Status::Stopped:
    case Bz2Status::ConsumerStopped:
        // A cut reply, or one given up at the silence limit: the caller reports the file.
        return Cut;
    default:
        CloseFile();
        run_.Report(RunNotice{RunNotice::Kind::DecodeFailed, FromAnsi(result.errorBytes),
                              QStringLiteral("BZ_Error: %1").arg(static_cast<int>(result.status)),
                              platform::MbIcon::None, (*plan_)[position].path, 0});
        return Failed;
    }
}

void DownloadSink::ShowFinished() {
    std::vector<Finished> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(finished_);
    }
    for (const Finished& f : done) {
        const File& entry = (*plan_)[f.entry];
        run_.Progress(RunProgress{RunProgress::Phase::Fetch, f.decoded, entry.size, received_,
                                  plan_->TotalBytes(), received_});
        if (!f.matched) {
            run_.Report(RunNotice{RunNotice::Kind::HashMismatch, QStringLiteral("Hashes mismatch!"),
                                  entry.path, platform::MbIcon::Error, entry.path, 0});
            ++failedFiles_;
        }
        run_.FileDone(FileReport{entry, FileRoute::Bz2, f.bytes, f.matched});
        shown_ = f.next;
        if (f.next != kNoEntry) {
            const File& next = (*plan_)[f.next];
            run_.Status(RunStatus::Downloading, next.path);
            run_.Step(RunStep::File, next.path, FileRoute::Bz2);
            run_.Progress(RunProgress{RunProgress::Phase::Fetch, 0, next.size, received_, plan_->TotalBytes(),
                                      received_},
                          true);
        }
    }
}

void DownloadSink::ShowProgress(bool all) {
    RunProgress progress{RunProgress::Phase::Fetch, -1, -1, received_, plan_->TotalBytes(), received_};
    {
        std::lock_guard lock(mutex_);
        if (shown_ != kNoEntry && position_ == shown_) {
            progress.fileBytes = decoded_;
            progress.fileSize = (*plan_)[shown_].size;
        }
    }
    if (const auto speed = meter_.Sample(received_))
        progress.speed = *speed;
    run_.Progress(progress, all);
}

bool DownloadSink::AbandonWait() const {
    const std::int64_t quiet = platform::CounterNow() - lastOutput_;
    const auto silence = std::chrono::duration_cast<std::chrono::duration<double>>(limits_.silence);
    return run_.StopRequested() ||
           static_cast<double>(quiet) > silence.count() * static_cast<double>(frequency_);
}

void DownloadSink::Assert(bool ok, const char* text, int line) {
    if (ok || assertionText_ != nullptr)
        return;
    std::lock_guard lock(mutex_);
    assertionText_ = text;
    assertionLine_ = line;
}

bool DownloadSink::Refuse(RunNotice notice) {
    std::lock_guard lock(mutex_);
    if (!refusal_)
        refusal_ = std::move(notice);
    return false;
}

// The delivery thread's side below reads position_ without the lock: while a decoder runs, that thread
// alone writes it.

std::int64_t DownloadSink::StreamStart(int) {
    // A stream after the plan's last entry has no file: any output passes its bound of 0.
    return position_ < plan_->Size() ? (*plan_)[position_].size : 0;
}

bool DownloadSink::Data(const char* data, std::size_t length) {
    if (run_.StopRequested())
        return false;
    try {
        Assert(MD5_Update(digest_, data, length) == 1,
               "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1", __LINE__);
        if (assertionText_ != nullptr)
            return false;
        const auto count = static_cast<std::int64_t>(length);
        const std::int64_t n = platform::WriteFile(file_, data, count);
        if (n != count) {
            const int error = platform::LastError();
            return Refuse(RunNotice{
                RunNotice::Kind::DiskFailure,
                // What the player can act on: the file and the system's own words ("No space left on
                // device").
                QStringLiteral("%1: %2").arg(PathAt(position_), QString::fromLocal8Bit(std::strerror(error))),
                QString::number(error), platform::MbIcon::Error, PathAt(position_), error});
        }
        lastOutput_ = platform::CounterNow();
        std::lock_guard lock(mutex_);
        decoded_ += count;
        return true;
    } catch (...) {
        std::lock_guard lock(mutex_);
        deliveryException_ = std::current_exception();
        return false;
    }
}

bool DownloadSink::BlockEnd(const Bz2ResumePoint& point) {
    lastOutput_ = platform::CounterNow();
    streamBits_ = point.nextBlockBit;
    // Every byte of the block is written: a later start may continue after it. Without a sidecar the file
    // simply starts over then.
    if (keepResumePoints_ && position_ < plan_->Size())
        WriteResumeSidecar(names_.sidecar, (*plan_)[position_], ResumeRecord{point, digest_.SoFar()});
    return true;
}

bool DownloadSink::StreamEnd(int) {
    try {
        if (position_ >= plan_->Size())
            return false;
        const std::size_t done = position_;
        const File& entry = (*plan_)[done];
        unsigned char md[32];
        Assert(MD5_Final(md, digest_) == 1, "MD5_Final(md, &c) == 1", __LINE__);
        if (assertionText_ != nullptr)
            return false;
        lastOutput_ = platform::CounterNow();
        const bool matched = DigestMatches(md, entry);
        if (!Place(entry, matched))
            return false;
        const std::size_t next = plan_->After(done);
        const bool more = next < plan_->Size();
        {
            // The transfer thread shows the file's end and the next one's start.
            std::lock_guard lock(mutex_);
            // The stream's bytes: its blocks, then the end marker and the stream's CRC (80 bits), padded.
            const std::int64_t bytes = (std::exchange(streamBits_, 0) + 80 + 7) / 8;
            finished_.push_back(Finished{done, matched, decoded_, more ? next : kNoEntry, bytes});
            position_ = next;
            decoded_ = 0;
        }
        // A file fetched on its own has a request of its own, which opens its working file.
        if (!more || keepResumePoints_)
            return true;
        const File& following = (*plan_)[next];
        if (!OpenOutput(following.path, false)) {
            const int error = platform::LastError();
            return Refuse(RunNotice{RunNotice::Kind::DiskFailure, following.path, QString::number(error),
                                    platform::MbIcon::None, following.path, error});
        }
        StartFile(following);
        return assertionText_ == nullptr;
    } catch (...) {
        std::lock_guard lock(mutex_);
        deliveryException_ = std::current_exception();
        return false;
    }
}
