/*
 * Drives the transfer of the whole download list. FetchFiles prepares folders and progress,
 * requests the large files one by one, then hands the rest to FetchBatches. Both request paths
 * judge success by where the write callback has moved the driver's current record, not by the
 * transfer result alone. The list must therefore have its large records in front, end with its
 * marker and keep its storage while a fetch runs, since current points into it.
 */
#include "Units/engine/Fetch.h"

#include "Units/engine/DownloadSink.h"
#include "Units/engine/Transfer.h"
#include "Units/formats/Manifest.h"
#include "Units/formats/StateFile.h"
#include "platform/Assert.h"
#include "platform/CodePage.h"
#include "platform/Counter.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/UiThread.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <set>

namespace {

// Folders ordered by their UTF-16 code units, so a folder comes before the folders inside it.
struct CodeUnitLess {
    // A prefix sorts before the longer string, so "a" is created before "a\b".
    bool operator()(const QString& a, const QString& b) const {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    }
};

const QString kUnableToDownload = QStringLiteral("Unable to download...");

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

// Index of the end marker: the list's last record.
std::size_t EndIndex(const DownloadList& list) {
    // The list must not be empty, or the subtraction wraps around; FetchFiles returns early in
    // that case.
    return list.size() - 1;
}

// The record must point into this very list, as the index is plain pointer distance.
std::size_t IndexOf(const DownloadList& list, const File* record) {
    return static_cast<std::size_t>(record - list.data());
}

// Where the sink stands once the record at `index` is complete: the next record that has data.
std::size_t SuccessorIndex(const DownloadList& list, std::size_t index) {
    // Follows the same skipping rule as the sink, so the two positions can be compared. With sizes
    // 5, 0, 0, 7 and the end marker, index 0 gives 3, and index 3 gives the marker at 4.
    std::size_t next = index + 1;
    while (next < EndIndex(list) && list[next].size == 0 && !list[next].path.isEmpty())
        ++next;
    return next;
}

void EnsureStateFileFolder(const TDownloaderThread& driver) {
    const QString path = platform::DiskPath(StateFilePath(driver.launcherFolder, driver.settings.clientPath));
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    // A failure is only shown; the fetch goes on.
    if (!platform::CreateDirectories(folder))
        platform::MessageBox(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                             platform::MbIcon::Error);
}

// Returns false so that the caller can report and leave in one statement. The output is closed
// before the box, so the file is not held open while the box is up.
bool ReportSingleFileFailure(TDownloaderThread& driver) {
    CloseSinkFile(driver);
    platform::MessageBox(driver.current->path, kUnableToDownload, platform::MbIcon::Error);
    driver.ShowStatus(3);
    driver.Apply();
    return false;
}

bool ReportBatchFailure(TDownloaderThread& driver) {
    CloseSinkFile(driver);
    // Eight characters go from the front and four from the end: "Missing a.txt.bz2" has 17, so
    // mid(8, 5) leaves "a.txt". A reply shorter than 12 becomes empty.
    if (serverReply.startsWith(QStringLiteral("Missing"))) {
        // "Missing <name>.bz2": the bare name is what the player can look for.
        serverReply = serverReply.size() >= 12 ? serverReply.mid(8, serverReply.size() - 12) : QString();
    }
    platform::MessageBox(serverReply + u'\n' + driver.StatusText(12), kUnableToDownload,
                         platform::MbIcon::Error);
    driver.ShowStatus(3);
    driver.Apply();
    return false;
}

// One file above the single-file limit, on a handle of its own.
bool FetchSingleFile(TDownloaderThread& driver, DownloadList& list) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        platform::MessageBox(driver.current->path, kUnableToDownload, platform::MbIcon::Error);
        driver.ShowStatus(3);
        driver.Apply();
        return false;
    }
    // Remembered before the request, because the callback moves current while data arrives.
    const std::size_t index = IndexOf(list, driver.current);
    driver.url = SingleFileAddress(driver.settings.address, driver.current->path);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, FileWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &driver);
    curl_easy_setopt(handle, CURLOPT_URL, driver.url.constData());
    SetTrustedAuthorities(handle);
    int result;
    // Perform can throw, and the handle has no owner that would release it, so it is cleaned up on
    // both ways out.
    try {
        result = Perform(driver, handle);
    } catch (...) {
        curl_easy_cleanup(handle);
        throw;
    }
    curl_easy_cleanup(handle);
    // A reply that ends before its stream does leaves the sink on the same file: asking again would
    // never end, and the file is not complete.
    if (result != CURLE_OK || IndexOf(list, driver.current) != SuccessorIndex(list, index))
        return ReportSingleFileFailure(driver);
    return true;
}

// Builds batches from the current record on: first and i are the batch's inclusive bounds, running
// the sum of its sizes.
bool FetchBatches(TDownloaderThread& driver, DownloadList& list) {
    driver.url = platform::ToAnsi(driver.settings.address) + "download.php";
    // The reset drops the options set earlier on the shared handle, so the write callback and its
    // data must be set again.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, FileWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &driver);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, driver.url.constData());
    SetTrustedAuthorities(easy);

    std::size_t i = IndexOf(list, driver.current);
    std::size_t first = i;
    std::uint32_t running = 0;
    QString retryPath;
    while (i < EndIndex(list)) {
        // With the large files already fetched, a sum is at most 18874368 + 9437184 = 28311552,
        // well within 32 bits.
        running += static_cast<std::uint32_t>(list[i].size);
        // The file that crosses the limit still belongs to the batch: three files of 9000000 bytes
        // give 9, 18 and 27 million, and all three are sent together. The last record sends
        // whatever has gathered.
        if (running <= BatchSizeLimit && i + 1 != EndIndex(list)) {
            ++i;
            continue;
        }
        const QByteArray body = BatchRequestBody(BatchListText(list, first, i));
        // curl keeps only the pointer to the post data, so body must live until Perform returns.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        // Cleared so that a result from an earlier request cannot trigger the retry below.
        driver.bzResult = BZ_OK;
        const int result = Perform(driver, easy);
        running = 0;
        // The reply must carry a stream for every file it was asked for; otherwise the sink lags behind
        // and the next batch's data would land in the wrong files.
        if (result == CURLE_OK && IndexOf(list, driver.current) == SuccessorIndex(list, i)) {
            first = ++i;
            continue;
        }
        if (result != CURLE_OK && driver.bzResult == BZ_DATA_ERROR_MAGIC &&
            driver.current->path != retryPath) {
            // Ask again from the file at which the reply broke off, once.
            retryPath = driver.current->path;
            // The batch is gathered anew from here: if records 0 to 4 were asked for and the reply
            // broke off at 3, the next one starts at 3 and may reach beyond 4. A second break at
            // the same path fails, while one at another path gets its own retry.
            first = i = IndexOf(list, driver.current);
            continue;
        }
        return ReportBatchFailure(driver);
    }
    // Mismatched files change the status but not the return value, so a caller that needs to know
    // must look at failedFiles.
    driver.ShowStatus(driver.failedFiles > 0 ? 3 : 6);
    driver.Apply();
    return true;
}

} // namespace

QByteArray CompressBuffer(const char* source, unsigned int length, int blockSize100k, int verbosity,
                          int workFactor) {
    // One percent and 600 bytes more than the input, with the added 1 covering the fraction cut
    // off by the cast: 1000 bytes get 1611.
    unsigned int capacity = static_cast<unsigned int>(length * 1.01 + 1) + 600;
    QByteArray dest(static_cast<qsizetype>(capacity), Qt::Uninitialized);
    const int result = BZ2_bzBuffToBuffCompress(dest.data(), &capacity, const_cast<char*>(source), length,
                                                blockSize100k, verbosity, workFactor);
    VASSERT(result == BZ_OK);
    // The compressor has replaced capacity with the length it actually wrote.
    dest.truncate(static_cast<qsizetype>(capacity));
    return dest;
}

QByteArray BatchListText(const DownloadList& list, std::size_t first, std::size_t last) {
    QByteArray text;
    for (std::size_t i = first; i <= last; ++i) {
        if (i != first)
            text += '*';
        text += ToUtf8(list[i].path) + ".bz2";
    }
    return text;
}

// The compressed list is binary, so it has to be escaped to survive as a form field.
QByteArray BatchRequestBody(const QByteArray& listText) {
    const QByteArray compressed =
        CompressBuffer(listText.constData(), static_cast<unsigned int>(listText.size()), 9, 0, 0);
    return "files=" + Escape(compressed);
}

// Backslashes are turned before escaping and the separators restored after it: "data\map.txt"
// becomes "data%2Fmap.txt.bz2" and finally "data/map.txt.bz2".
QByteArray SingleFileAddress(const QString& address, const QString& path) {
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    QByteArray url = platform::ToAnsi(address) + Escape(ToUtf8(slashed)) + ".bz2";
    url.replace("%2F", "/");
    return url;
}

// The paths are collected in an ordered set first, which removes duplicates and puts parents in
// front.
void CreateDirectories(const DownloadList& list) {
    std::set<QString, CodeUnitLess> folders;
    for (const File& record : list) {
        // A path that would leave the game folder names no folder to create either.
        if (!IsGamePath(record.path))
            continue;
        // Each separator yields the part before it: "a\b\c.txt" gives "a" and "a\b", never the
        // file name. A separator at position 0 is skipped, as it would give an empty folder name.
        for (qsizetype k = 0; k < record.path.size(); ++k) {
            if (IsSeparator(record.path[k]) && k > 0)
                folders.insert(record.path.left(k));
        }
    }
    for (const QString& folder : folders) {
        if (platform::DirectoryExists(folder))
            continue;
        if (!platform::CreateDirectory(folder)) {
            platform::MessageBox(folder, QString::number(platform::LastError()), platform::MbIcon::None);
            platform::ExitProcess(1);
        }
    }
}

bool FetchFiles(TDownloaderThread& driver, DownloadList& list) {
    CreateDirectories(list);
    // A list holding only the end marker is not empty: it passes through to FetchBatches, which
    // sends nothing and returns true.
    if (list.empty()) {
        driver.ShowStatus(7);
        driver.Apply();
        return true;
    }
    EnsureStateFileFolder(driver);
    if (driver.taskbar) {
        platform::RunOnUiThread([&] { driver.taskbar->SetProgressState(TaskbarProgress::State::Normal); });
    }
    driver.current = list.data();
    driver.received = 0;
    driver.fields.SetTotalPosition(0).SetTotalMax(driver.total);
    driver.Apply();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, FileWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &driver);
    driver.sampleStart = platform::CounterNow();
    // Each successful single fetch moves current forward. The loop leaves at the first record
    // within the limit, at the latest at the end marker with its size of 0.
    for (;;) {
        if (driver.current->size > SingleFileLimit) {
            if (!FetchSingleFile(driver, list))
                return false;
            continue;
        }
        return FetchBatches(driver, list);
    }
}
