/*
 * Carries out the manifest request on libcurl and holds helpers for trust and escaping. While the
 * request runs, header lines set the range of the bars, and body pieces gather in memory and move
 * them. Both callbacks reach the driver through libcurl's user pointer. An exception must not
 * unwind through libcurl's C code, so a callback parks it in the driver and the wrapper around
 * curl_easy_perform throws it again.
 */
#include "Units/engine/Transfer.h"

#include "Units/engine/DownloaderThread.h"
#include "Units/engine/ProgressTexts.h"
#include "platform/Counter.h"
#include "platform/Resources.h"

#include <curl/curl.h>

#include <cctype>
#include <limits>
#include <optional>
#include <utility>

CURL* easy = nullptr;

namespace {

// scanf's "%Ld": leading white space, an optional sign, decimal digits. Nothing when there is no number.
std::optional<std::int64_t> ReadNumber(const char* p, const char* end) {
    // The cast matters: isspace and isdigit are undefined for negative char values. Every read is
    // preceded by a test against end, because the buffer has no terminating zero.
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool overflow = false;
    for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const int digit = *p - '0';
        // Tests before multiplying, so the signed value never overflows. With 922337203685477580
        // read so far, a 7 still fits and gives the maximum, while an 8 sets the flag. The flag is
        // never cleared, so later digits cannot undo it.
        if (value > (limit - digit) / 10)
            overflow = true; // saturates, as strtoll does
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min() : limit;
    return negative ? -value : value;
}

} // namespace

std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* data) {
    auto* driver = static_cast<TDownloaderThread*>(data);
    const std::size_t length = size * nitems;
    try {
        const QByteArrayView line(buffer, static_cast<qsizetype>(length));
        if (line.contains(QByteArrayView("Content-Length:"))) {
            // For "Content-Length: 5120" the number starts after the colon; ReadNumber skips the
            // blank and stops at the carriage return, giving 5120.
            const qsizetype colon = line.indexOf(':');
            // Without a number after the colon the bars keep their maxima.
            if (const auto n = ReadNumber(buffer + colon + 1, buffer + length)) {
                driver->fields.SetFilePosition(0).SetFileMax(*n).SetTotalPosition(0).SetTotalMax(*n);
                driver->Apply();
            }
        }
    } catch (...) {
        driver->pendingException = std::current_exception();
        // Any count other than length makes libcurl abort the transfer, so control soon returns to
        // Perform, which rethrows.
        return 0;
    }
    return length;
}

std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* userdata) {
    auto* driver = static_cast<TDownloaderThread*>(userdata);
    const std::size_t length = size * nmemb;
    try {
        driver->manifest->append(data, static_cast<qsizetype>(length));
        // The body comes in pieces, so the position is the size gathered so far, not the size of
        // this piece.
        const std::int64_t s = driver->manifest->size();
        const QString text = ManifestProgressText(s, driver->totalBarMax);
        driver->fields.SetFilePosition(s).SetTotalPosition(s).SetDownloadText(text);
        // Elapsed ticks over ticks per second give seconds: 5,000,000 ticks at a frequency of
        // 10,000,000 are 0.5 s, and 1,048,576 bytes in that time make 2,097,152 bytes per second.
        driver->sampleNow = platform::CounterNow();
        // The average since the request started; with no tick elapsed there is no speed to show yet.
        const double seconds = static_cast<double>(driver->sampleNow - driver->sampleStart) /
                               static_cast<double>(driver->frequency);
        if (seconds > 0)
            driver->fields.SetSpeedText(SpeedText(static_cast<double>(s) / seconds));
        driver->Apply();
    } catch (...) {
        driver->pendingException = std::current_exception();
        return 0;
    }
    return length;
}

void SetTrustedAuthorities(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "vendaria-launcher/" VENDARIA_VERSION);
    const std::optional<QByteArray> bundle = platform::LoadResource(
        platform::ResourceType::RcData, platform::ResourceId::Name(QStringLiteral("CABUNDLE")));
    if (!bundle || bundle->isEmpty())
        return;
    // CURL_BLOB_COPY makes libcurl take its own copy; bundle is a local and is gone before the
    // transfer starts.
    curl_blob blob{const_cast<char*>(bundle->constData()), static_cast<std::size_t>(bundle->size()),
                   CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    // libcurl would still read the system's certificate folder beside the bundle: the bundle replaces it.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

QByteArray Escape(QByteArrayView bytes) {
    // The length is passed along, so the bytes need no terminator. The returned string belongs to
    // libcurl: it is copied, then given back with curl_free. "a b" becomes "a%20b"; a failure
    // gives an empty array.
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    if (escaped == nullptr)
        return {};
    QByteArray result(escaped);
    curl_free(escaped);
    return result;
}

int Perform(TDownloaderThread& driver, CURL* handle) {
    // Cleared first, so an exception left from an earlier request cannot surface in this one.
    driver.pendingException = nullptr;
    const CURLcode result = curl_easy_perform(handle);
    // A parked exception wins over the result code, which would only report the aborted callback.
    // The exchange empties the slot before throwing.
    if (driver.pendingException)
        std::rethrow_exception(std::exchange(driver.pendingException, nullptr));
    return result;
}
