/*
 * Turns the arriving chunks of a reply into finished files on disk. The transfer library enters
 * through WriteCallback, Write guards the call, and Consume decodes in 64 KiB blocks that are
 * hashed, written and, at a stream's end, compared with the record. A chunk may end one file and
 * begin the next, so the decoder, digest, output handle and the run's current record move on
 * together. BeginStep has to come before a step's first request, because a zero received count is
 * what makes Consume open the first file.
 */
#include "Units/engine/DownloadSink.h"

#include "Units/engine/ProgressTexts.h"
#include "Units/formats/Manifest.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

namespace {

// The digest steps keep the names their assertion texts carry, whichever digest the entry asks for.
int MD5_Init(EVP_MD_CTX* context, const EVP_MD* md) {
    return EVP_DigestInit_ex(context, md, nullptr);
}
int MD5_Update(EVP_MD_CTX* context, const void* data, std::size_t length) {
    return EVP_DigestUpdate(context, data, length);
}
// The length check ties the digest to the size the caller compares: 32 bytes for SHA-256, 16 for
// MD5.
int MD5_Final(unsigned char* md, EVP_MD_CTX* context, unsigned int expected) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, md, &length) == 1 && length == expected ? 1 : 0;
}

// Whether the finished digest is the one the entry gives: its SHA-256 when it has one, else its MD5.
bool DigestMatches(const unsigned char* md, const File& entry) {
    return entry.hasSha256 ? std::memcmp(md, entry.sha256.data(), entry.sha256.size()) == 0
                           : std::memcmp(md, entry.hash.data(), entry.hash.size()) == 0;
}

// The expression is evaluated exactly once, so calls with side effects can stand inside it. The
// text is passed separately, so the report need not match the code.
#define SINK_ASSERT(expr, text)                                                                              \
    ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(text, __FILE__, __LINE__))

// A name that is no game path fails like an open that went wrong, with errno set, so callers need
// only one error branch.
platform::FileHandle CreateOutput(const QString& name) {
    if (!IsGamePath(name)) {
        errno = EINVAL;
        return platform::kInvalidFile;
    }
    return platform::CreateFileForWrite(name);
}

// The error number is read first, before building the box can change it. A negative count from a
// failed write is shown as 0.
void ShowWriteFailure(std::int64_t written, unsigned produced) {
    const int error = platform::LastError();
    platform::MessageBox(QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2")
                             .arg(written < 0 ? 0 : written)
                             .arg(produced),
                         QString::number(error), platform::MbIcon::Error);
}

} // namespace

// Defined here so that the header needs only a forward declaration of the OpenSSL type.
void DownloadSink::DigestFree::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

DownloadSink::DownloadSink(RunView& runView) : frequency(platform::CounterFrequency()), run(runView) {}

DownloadSink::~DownloadSink() {
    CloseFile();
    if (strmActive)
        EndDecoder();
}

void DownloadSink::BeginStep() {
    received = 0;
    sampleStart = platform::CounterNow();
}

// curl treats a return value other than the chunk's length as a write error, so 0 aborts the
// transfer.
std::size_t DownloadSink::WriteCallback(char* data, std::size_t size, std::size_t nmemb, void* sink) {
    return static_cast<DownloadSink*>(sink)->Write(data, size * nmemb);
}

std::size_t DownloadSink::Write(char* data, std::size_t length) {
    // A stop request ends the request here; the file being written is not complete and is not recorded.
    if (run.current == nullptr || run.StopRequested())
        return 0;
    try {
        return Consume(data, length);
    } catch (...) {
        pendingException = std::current_exception();
        return 0;
    }
}

// Resetting the handle makes a repeated call harmless; the destructor and several failure paths
// rely on that.
void DownloadSink::CloseFile() {
    if (file != platform::kInvalidFile)
        platform::CloseFile(file);
    file = platform::kInvalidFile;
}

// The digest context is allocated once and initialised again for each file. A decoder left over
// from a broken attempt has to be ended first, because initialising over it would leak its memory.
void DownloadSink::StartFile() {
    if (!c)
        c.reset(EVP_MD_CTX_new());
    SINK_ASSERT(c && MD5_Init(c.get(), run.current->hasSha256 ? EVP_sha256() : EVP_md5()) == 1,
                "MD5_Init(&c) == 1");
    if (strmActive)
        BZ2_bzDecompressEnd(&strm);
    SINK_ASSERT(BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK, "BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK");
    strmActive = true;
}

void DownloadSink::EndDecoder() {
    BZ2_bzDecompressEnd(&strm);
    strmActive = false;
}

void DownloadSink::Hash(const char* bytes, unsigned int count) {
    SINK_ASSERT(MD5_Update(c.get(), bytes, count) == 1,
                "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1");
}

// A short write counts as a failure too. The count is widened to 64 bits for the comparison, so a
// negative result cannot equal it.
bool DownloadSink::WriteOut(const char* bytes, unsigned int count) {
    const std::int64_t n = platform::WriteFile(file, bytes, count);
    if (n != count) {
        ShowWriteFailure(n, count);
        return false;
    }
    return true;
}

// The first file of a step.
bool DownloadSink::OpenFirstFile() {
    const QString& path = run.current->path;
    // The running executable cannot be overwritten while it runs: its new version waits beside it.
    const QString name = path == platform::ExecutableName() ? path + QStringLiteral(".new") : path;
    // A request repeated from its first file finds the previous attempt's file still open.
    CloseFile();
    file = CreateOutput(name);
    if (file == platform::kInvalidFile) {
        const int error = platform::LastError();
        const bool busy = error == ETXTBSY || error == EBUSY;
        platform::MessageBox(busy ? run.StatusText(11) : name, QString::number(error),
                             platform::MbIcon::Error);
        return false;
    }
    StartFile();
    run.ShowStatus(4, path);
    run.fields.SetDownloadVisible(true).SetSpeedVisible(true);
    run.fields.SetFilePosition(0).SetFileMax(run.current->size).SetSpeedText(QString());
    run.Apply();
    receivedAtSample = 0;
    return true;
}

// Returning 0 fails the request; only a chunk consumed to its end returns its length. The received
// count grows at the end, so a request that fails within its first file leaves it at 0 and a
// repeat starts that file anew.
std::size_t DownloadSink::Consume(char* data, std::size_t length) {
    if (received == 0 && !OpenFirstFile())
        return 0;

    strm.next_in = data;
    strm.avail_in = static_cast<unsigned int>(length);
    char buffer[65536];
    // Stopping when the input is used up loses no output: a bzip2 stream's trailer follows its
    // last block, so input remains to be read until that block has been drained.
    while (strm.avail_in > 0) {
        // Kept from before the call, so that the branch for non-bzip2 data can tell how much of
        // the chunk earlier streams used.
        const unsigned int a = strm.avail_in;
        strm.next_out = buffer;
        strm.avail_out = sizeof buffer;
        const int r = BZ2_bzDecompress(&strm);
        bzResult = r;
        const unsigned int p = sizeof buffer - strm.avail_out;
        // Checked before hashing and writing, so a block over the limit never reaches the disk.
        if ((r == BZ_OK || r == BZ_STREAM_END) && PassesDeclaredSize())
            return 0;
        if (r == BZ_OK) {
            Hash(buffer, p);
            if (!WriteOut(buffer, p))
                return 0;
        } else if (r == BZ_STREAM_END) {
            // Sized for SHA-256, the longer of the two digests.
            unsigned char md[32];
            // The last call can still produce bytes, which must enter the digest before it is
            // finished.
            Hash(buffer, p);
            SINK_ASSERT(MD5_Final(md, c.get(), run.current->hasSha256 ? 32 : 16) == 1,
                        "MD5_Final(md, &c) == 1");
            if (!WriteOut(buffer, p))
                return 0;
            platform::CloseFile(file);
            EndDecoder();
            file = platform::kInvalidFile;
            // A reference to the run's own pointer, so the increments below move the whole run on.
            File*& current = run.current;
            const bool matched = DigestMatches(md, *current);
            // A mismatch does not stop the transfer: it is counted, and the following files still
            // arrive.
            if (!matched) {
                platform::MessageBox(QStringLiteral("Hashes mismatch!"), current->path,
                                     platform::MbIcon::Error);
                ++failedFiles;
            }
            run.FileDone(*current, matched);
            ++current;
            // Records of size 0 have no stream in the reply. The end marker also has size 0, but
            // its empty path stops the loop.
            while (current->size == 0 && !current->path.isEmpty())
                ++current;
            // At the end marker no file is opened. Further input would meet the released decoder,
            // which returns a parameter error and ends in the last branch.
            if (current->size == 0)
                continue;
            file = CreateOutput(current->path);
            if (file == platform::kInvalidFile) {
                platform::MessageBox(current->path, QString::number(platform::LastError()),
                                     platform::MbIcon::None);
                return 0;
            }
            // Initialising the decoder leaves next_in and avail_in alone, so the rest of this
            // chunk flows into the new file.
            StartFile();
            run.ShowStatus(4, current->path);
            run.fields.SetFilePosition(0).SetFileMax(current->size);
        } else if (r == BZ_DATA_ERROR_MAGIC) {
            // Text instead of bzip2 data: the server's answer, which the caller may act on.
            EndDecoder();
            serverReply = platform::FromAnsi(QByteArrayView(data, static_cast<qsizetype>(length)));
            // The reply broke off at the start of a stream, so the open file and its digest are
            // still empty. A fresh decoder lets a repeated request continue with them.
            if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK)
                throw platform::Exception(QStringLiteral("309"));
            strmActive = true;
            // Counts only what earlier streams consumed: in a chunk of 1000 bytes with 60 left
            // before the failing call, 940 are added.
            received += static_cast<std::int64_t>(length - a);
            return 0;
        } else {
            CloseFile();
            EndDecoder();
            platform::MessageBox(platform::FromAnsi(QByteArrayView(data, static_cast<qsizetype>(length))),
                                 QStringLiteral("BZ_Error: %1").arg(r), platform::MbIcon::None);
            return 0;
        }
    }

    received += static_cast<std::int64_t>(length);
    ShowProgress();
    return length;
}

// The bound that keeps a stream decoding to more than its record declares (a bzip2 bomb) from filling the
// disk: the block that would pass the size is not written, and the file has failed.
bool DownloadSink::PassesDeclaredSize() {
    // Reaching the size exactly is allowed. For a record of 100000 bytes, a first block of 65536
    // is written; a second full one brings the total to 131072 and is refused.
    if (DecodedBytes() <= run.current->size)
        return false;
    CloseFile();
    EndDecoder();
    return true;
}

// bzip2 keeps the total in two 32-bit halves. Initialising the decoder clears them, so the count
// starts at 0 for each file.
std::int64_t DownloadSink::DecodedBytes() const {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(strm.total_out_hi32) << 32) |
                                     strm.total_out_lo32);
}

void DownloadSink::ShowProgress() {
    run.fields.SetTotalPosition(received).SetFilePosition(DecodedBytes());
    run.fields.SetDownloadText(DownloadProgressText(received, run.total));
    sampleNow = platform::CounterNow();
    // The speed is renewed only after more than one second of counter ticks. With 3000000 new
    // bytes in 1.5 seconds it is 2000000 bytes per second.
    if (sampleNow - sampleStart > frequency) {
        const double seconds = static_cast<double>(sampleNow - sampleStart) / static_cast<double>(frequency);
        const double speed = static_cast<double>(received - receivedAtSample) / seconds;
        run.fields.SetSpeedText(SpeedText(speed));
        sampleStart = sampleNow;
        receivedAtSample = received;
    }
    run.ApplyProgress();
}
