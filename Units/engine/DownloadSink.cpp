#include "Units/engine/DownloadSink.h"

#include "Units/engine/DownloaderThread.h"
#include "Units/engine/ProgressTexts.h"
#include "Units/formats/Manifest.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

QString serverReply;

namespace {

bz_stream strm{};
// Whether strm holds decoder state that BZ2_bzDecompressEnd must release.
bool strmActive = false;

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
std::unique_ptr<EVP_MD_CTX, MdContextFree> c;

// The digest steps keep the names their assertion texts carry.
int MD5_Init(EVP_MD_CTX* context) {
    return EVP_DigestInit_ex(context, EVP_md5(), nullptr);
}
int MD5_Update(EVP_MD_CTX* context, const void* data, std::size_t length) {
    return EVP_DigestUpdate(context, data, length);
}
int MD5_Final(unsigned char* md, EVP_MD_CTX* context) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, md, &length) == 1 && length == 16 ? 1 : 0;
}

#define SINK_ASSERT(expr, text)                                                                              \
    ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(text, __FILE__, __LINE__))

void StartFile() {
    if (!c)
        c.reset(EVP_MD_CTX_new());
    SINK_ASSERT(c && MD5_Init(c.get()) == 1, "MD5_Init(&c) == 1");
    if (strmActive)
        BZ2_bzDecompressEnd(&strm);
    SINK_ASSERT(BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK, "BZ2_bzDecompressInit(&strm, 0, 0) == BZ_OK");
    strmActive = true;
}

void EndDecompressor() {
    BZ2_bzDecompressEnd(&strm);
    strmActive = false;
}

platform::FileHandle CreateOutput(const QString& name) {
    if (!IsGamePath(name)) {
        errno = EINVAL;
        return platform::kInvalidFile;
    }
    return platform::CreateFileForWrite(name);
}

// The first file of a step.
bool OpenFirstFile(TDownloaderThread& d) {
    const QString& path = d.current->path;
    // The running executable cannot be overwritten while it runs: its new version waits beside it.
    const QString name = path == platform::ExecutableName() ? path + QStringLiteral(".new") : path;
    // A request repeated from its first file finds the previous attempt's file still open.
    CloseSinkFile(d);
    d.file = CreateOutput(name);
    if (d.file == platform::kInvalidFile) {
        const int error = platform::LastError();
        const bool busy = error == ETXTBSY || error == EBUSY;
        platform::MessageBox(busy ? d.StatusText(11) : name, QString::number(error), platform::MbIcon::Error);
        return false;
    }
    StartFile();
    d.ShowStatus(4, path);
    d.fields.SetDownloadVisible(true).SetSpeedVisible(true);
    d.fields.SetFilePosition(0).SetFileMax(d.current->size).SetSpeedText(QString());
    d.Apply();
    d.receivedAtSample = 0;
    return true;
}

void ShowWriteFailure(std::int64_t written, unsigned produced) {
    const int error = platform::LastError();
    platform::MessageBox(QStringLiteral("n = %1, sizeof(buffer) - strm.avail_out = %2")
                             .arg(written < 0 ? 0 : written)
                             .arg(produced),
                         QString::number(error), platform::MbIcon::Error);
}

std::size_t Consume(TDownloaderThread& d, char* data, std::size_t length) {
    if (d.received == 0 && !OpenFirstFile(d))
        return 0;

    strm.next_in = data;
    strm.avail_in = static_cast<unsigned int>(length);
    char buffer[65536];
    while (strm.avail_in > 0) {
        const unsigned int a = strm.avail_in;
        strm.next_out = buffer;
        strm.avail_out = sizeof buffer;
        const int r = BZ2_bzDecompress(&strm);
        d.bzResult = r;
        const unsigned int p = sizeof buffer - strm.avail_out;
        if (r == BZ_OK) {
            SINK_ASSERT(MD5_Update(c.get(), buffer, p) == 1,
                        "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1");
            const std::int64_t n = platform::WriteFile(d.file, buffer, p);
            if (n != p) {
                ShowWriteFailure(n, p);
                return 0;
            }
        } else if (r == BZ_STREAM_END) {
            unsigned char md[16];
            SINK_ASSERT(MD5_Update(c.get(), buffer, p) == 1,
                        "MD5_Update(&c, buffer, sizeof(buffer) - strm.avail_out) == 1");
            SINK_ASSERT(MD5_Final(md, c.get()) == 1, "MD5_Final(md, &c) == 1");
            const std::int64_t n = platform::WriteFile(d.file, buffer, p);
            if (n != p) {
                ShowWriteFailure(n, p);
                return 0;
            }
            platform::CloseFile(d.file);
            EndDecompressor();
            d.file = platform::kInvalidFile;
            if (std::memcmp(md, d.current->hash.data(), sizeof md) != 0) {
                platform::MessageBox(QStringLiteral("Hashes mismatch!"), d.current->path,
                                     platform::MbIcon::Error);
                ++d.failedFiles;
            }
            ++d.current;
            while (d.current->size == 0 && !d.current->path.isEmpty())
                ++d.current;
            if (d.current->size == 0)
                continue;
            d.file = CreateOutput(d.current->path);
            if (d.file == platform::kInvalidFile) {
                platform::MessageBox(d.current->path, QString::number(platform::LastError()),
                                     platform::MbIcon::None);
                return 0;
            }
            StartFile();
            d.ShowStatus(4, d.current->path);
            d.fields.SetFilePosition(0).SetFileMax(d.current->size);
        } else if (r == BZ_DATA_ERROR_MAGIC) {
            // Text instead of bzip2 data: the server's answer, which the caller may act on.
            EndDecompressor();
            serverReply = platform::FromAnsi(QByteArrayView(data, static_cast<qsizetype>(length)));
            if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK)
                throw platform::Exception(QStringLiteral("309"));
            strmActive = true;
            d.received += static_cast<std::int64_t>(length - a);
            return 0;
        } else {
            CloseSinkFile(d);
            EndDecompressor();
            platform::MessageBox(platform::FromAnsi(QByteArrayView(data, static_cast<qsizetype>(length))),
                                 QStringLiteral("BZ_Error: %1").arg(r), platform::MbIcon::None);
            return 0;
        }
    }

    d.received += static_cast<std::int64_t>(length);
    const std::int64_t decoded = (static_cast<std::int64_t>(strm.total_out_hi32) << 32) | strm.total_out_lo32;
    d.fields.SetTotalPosition(d.received).SetFilePosition(decoded);
    d.fields.SetDownloadText(DownloadProgressText(d.received, d.total));
    d.sampleNow = platform::CounterNow();
    if (d.sampleNow - d.sampleStart > d.frequency) {
        const double seconds =
            static_cast<double>(d.sampleNow - d.sampleStart) / static_cast<double>(d.frequency);
        const double speed = static_cast<double>(d.received - d.receivedAtSample) / seconds;
        d.fields.SetSpeedText(SpeedText(speed));
        d.sampleStart = d.sampleNow;
        d.receivedAtSample = d.received;
    }
    d.Apply();
    return length;
}

} // namespace

std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* userdata) {
    auto& d = *static_cast<TDownloaderThread*>(userdata);
    if (d.current == nullptr)
        return 0;
    try {
        return Consume(d, data, size * nmemb);
    } catch (...) {
        d.pendingException = std::current_exception();
        return 0;
    }
}

void CloseSinkFile(TDownloaderThread& driver) {
    if (driver.file != platform::kInvalidFile)
        platform::CloseFile(driver.file);
    driver.file = platform::kInvalidFile;
}

void ClearDecompressorAllocators() {
    // A run that failed mid-file may have left the decoder's state behind: it was made with the
    // allocators it must be released with.
    if (strmActive)
        EndDecompressor();
    strm.bzalloc = nullptr;
    strm.bzfree = nullptr;
    strm.opaque = nullptr;
}
