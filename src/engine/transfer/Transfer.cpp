#include "engine/transfer/Transfer.h"

#include "engine/ProgressTexts.h"
#include "platform/Counter.h"
#include "platform/Resources.h"
#include "platform/SupportLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

static_assert(CURL_ERROR_SIZE == 256, "Transfer::errorText has libcurl's size");

namespace {

// scanf's "%Ld": leading white space, an optional sign, decimal digits. Nothing when there is no number.
std::optional<std::int64_t> ReadNumber(const char* p, const char* end) {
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
        if (value > (limit - digit) / 10)
            overflow = true; // saturates, as strtoll does
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min() : limit;
    return negative ? -value : value;
}

int TransferProgress(void* transfer, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    return static_cast<Transfer*>(transfer)->Watch(static_cast<std::int64_t>(downloaded + uploaded)) ? 0 : 1;
}

} // namespace

void ReportTransferFailure(RunView& run, const QString& text, RunNotice::Kind kind) {
    run.Status(RunStatus::CouldNotUpdate);
    // A request ended by a stop request failed on purpose: the launcher is closing, and no one is there to
    // answer a box.
    if (!run.StopRequested())
        run.Report(RunNotice{kind, text, kUnableToDownload, platform::MbIcon::Error, {}, 0});
}

Transfer::Transfer(TransferLimits transferLimits, std::function<bool()> stop)
    : limits(transferLimits), stopRequested(std::move(stop)) {}

Transfer::~Transfer() {
    Release();
}

bool Transfer::Create() {
    Release();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        Release();
        return false;
    }
    return true;
}

void Transfer::Release() {
    if (multi != nullptr)
        curl_multi_cleanup(multi);
    multi = nullptr;
    if (easy != nullptr)
        curl_easy_cleanup(easy);
    easy = nullptr;
}

void Transfer::Reset() {
    curl_easy_reset(easy);
    logNote.clear();
}

void Transfer::Prepare(const QByteArray& address, WriteFunction write, void* receiver) {
    url = address;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, receiver);
    errorText[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    SetTrustedAuthorities(easy);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

void Transfer::ReceiveHeaders(WriteFunction header, void* receiver) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, receiver);
}

void Transfer::ResumeFrom(std::int64_t offset) {
    curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
}

void Transfer::Range(std::int64_t from, std::int64_t to) {
    rangeText = QByteArray::number(static_cast<qlonglong>(from)) + '-' +
                (to >= 0 ? QByteArray::number(static_cast<qlonglong>(to)) : QByteArray());
    curl_easy_setopt(easy, CURLOPT_RANGE, rangeText.constData());
}

void Transfer::Post(const QByteArray& body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
}

void Transfer::StartWatch() {
    lastMoved = -1;
    lastActivity = std::chrono::steady_clock::now();
}

int Transfer::Perform(std::exception_ptr& pending) {
    pending = nullptr;
    StartWatch();
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
        int running = 1;
        while (curl_multi_perform(multi, &running) == CURLM_OK && running > 0) {
            // Woken at least this often, even when the server sends nothing, so Watch is asked.
            if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(kWatchInterval.count()), nullptr) !=
                CURLM_OK)
                break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
        }
        curl_multi_remove_handle(multi, easy);
    }
    LogRequest(result);
    if (pending)
        std::rethrow_exception(std::exchange(pending, nullptr));
    return result;
}

TransferGroup::TransferGroup() : multi(curl_multi_init()) {}

TransferGroup::~TransferGroup() {
    if (multi != nullptr)
        curl_multi_cleanup(multi);
}

bool TransferGroup::Perform(std::span<Transfer* const> transfers,
                            const std::function<bool(Transfer&, int result)>& ended) {
    std::vector<Transfer*> running;
    bool taken = multi != nullptr;
    auto add = [&](Transfer& transfer) {
        transfer.StartWatch();
        if (taken && curl_multi_add_handle(multi, transfer.easy) == CURLM_OK) {
            running.push_back(&transfer);
            return;
        }
        taken = false;
        transfer.LogRequest(CURLE_FAILED_INIT);
        ended(transfer, CURLE_FAILED_INIT); // whatever it answers: the group cannot take another request
    };
    for (Transfer* transfer : transfers)
        add(*transfer);
    while (!running.empty()) {
        int active = 0;
        if (curl_multi_perform(multi, &active) != CURLM_OK)
            break;
        while (true) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi, &left);
            if (message == nullptr)
                break;
            if (message->msg != CURLMSG_DONE)
                continue;
            const auto found = std::find_if(running.begin(), running.end(),
                                            [&](Transfer* t) { return t->easy == message->easy_handle; });
            if (found == running.end())
                continue;
            Transfer& transfer = **found;
            const int result = message->data.result;
            running.erase(found);
            curl_multi_remove_handle(multi, transfer.easy);
            transfer.LogRequest(result);
            if (ended(transfer, result))
                add(transfer);
        }
        if (running.empty())
            break;
        // Woken at least this often, even when no server sends anything, so each Watch is asked.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(Transfer::kWatchInterval.count()), nullptr) !=
            CURLM_OK)
            break;
    }
    // The library failed under way: what still runs ends failed.
    for (Transfer* transfer : std::exchange(running, {})) {
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->LogRequest(CURLE_FAILED_INIT);
        ended(*transfer, CURLE_FAILED_INIT);
        taken = false;
    }
    return taken;
}

void Transfer::LogRequest(int result) const {
    if (!platform::SupportLog::IsOpen())
        return;
    const char* method = nullptr;
    long status = 0;
    curl_off_t bytes = 0;
    curl_off_t microseconds = 0;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_METHOD, &method);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &microseconds);
    QString line = QStringLiteral("%1 %2: status %3, %4 bytes, %5 s")
                       .arg(QLatin1String(method != nullptr ? method : "GET"),
                            platform::SupportLog::Address(QString::fromLatin1(url)))
                       .arg(status)
                       .arg(qint64(bytes))
                       .arg(double(microseconds) / 1e6, 0, 'f', 3);
    if (!logNote.isEmpty())
        line += QStringLiteral(", ") + logNote;
    if (result != CURLE_OK) {
        const QString text = errorText[0] != '\0' ? QString::fromLocal8Bit(errorText).trimmed()
                                                  : QString::fromLatin1(curl_easy_strerror(CURLcode(result)));
        line += QStringLiteral(", error %1: %2").arg(result).arg(text);
    }
    platform::SupportLog::Write(line);
}

long Transfer::Status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool Transfer::Watch(std::int64_t bytesMoved) {
    if (stopRequested && stopRequested())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (bytesMoved != lastMoved) {
        lastMoved = bytesMoved;
        lastActivity = now;
        return true;
    }
    return now - lastActivity <= limits.silence;
}

ManifestReceiver::ManifestReceiver(RunView& runView) : run(runView) {}

std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t nitems, void* data) {
    auto* receiver = static_cast<ManifestReceiver*>(data);
    const std::size_t length = size * nitems;
    try {
        const QByteArrayView line(buffer, static_cast<qsizetype>(length));
        if (line.contains(QByteArrayView("Content-Length:"))) {
            const qsizetype colon = line.indexOf(':');
            // Without a number after the colon the bars keep their maxima.
            if (const auto n = ReadNumber(buffer + colon + 1, buffer + length)) {
                receiver->expected = *n;
                receiver->run.Progress(RunProgress{RunProgress::Phase::List, 0, *n, 0, *n, 0}, true);
            }
        }
    } catch (...) {
        receiver->pendingException = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t ManifestWriteCallback(char* data, std::size_t size, std::size_t nmemb, void* userdata) {
    auto* receiver = static_cast<ManifestReceiver*>(userdata);
    const std::size_t length = size * nmemb;
    try {
        receiver->manifest.append(data, static_cast<qsizetype>(length));
        const std::int64_t s = receiver->manifest.size();
        RunProgress progress{RunProgress::Phase::List, s, receiver->expected, s, receiver->expected, s};
        // The average since the request started; with no tick elapsed there is no speed to show yet.
        if (const auto speed = receiver->meter.Average(s))
            progress.speed = *speed;
        receiver->run.Progress(progress);
    } catch (...) {
        receiver->pendingException = std::current_exception();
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
    curl_blob blob{const_cast<char*>(bundle->constData()), static_cast<std::size_t>(bundle->size()),
                   CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    // libcurl would still read the system's certificate folder beside the bundle: the bundle replaces it.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

QByteArray Escape(QByteArrayView bytes) {
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    if (escaped == nullptr)
        return {};
    QByteArray result(escaped);
    curl_free(escaped);
    return result;
}
