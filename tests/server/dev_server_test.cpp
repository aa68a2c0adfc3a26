// The development server helper: it answers on its own port with the release's bytes, logs the requests
// and is gone when the helper is.
#include "tests/support/dev_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// Starts the server helper on a temporary release folder and reads it back through libcurl. Get
// makes one blocking request and returns status, body and transfer result, which the test compares
// with the files it wrote and with the server's log. The servers live in an inner block, so
// leaving it destroys them and the last request must find the port closed.
struct Reply {
    long status = 0;
    QByteArray body;
    // Tells whether the transfer worked, apart from the HTTP status: a 404 still gives CURLE_OK, a
    // refused connection leaves status at 0.
    CURLcode code = CURLE_OK;
};

Reply Get(const QString& url) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // The plus turns the lambda into the plain function pointer that a variadic call needs.
    // Returning fewer bytes than were given would make curl abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
            static_cast<QByteArray*>(body)->append(data, qsizetype(size * count));
            return size * count;
        });
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

TEST(DevServer, ServesTheReleaseLogsRequestsAndStops) {
    QTemporaryDir release;
    QDir().mkpath(release.filePath(QStringLiteral("bin")));
    // Starts with a byte order mark to show that the bytes are served unchanged.
    const QByteArray manifest = "\xEF\xBB\xBF<files>\n</files>\n";
    for (const auto& [name, bytes] :
         {std::pair{QStringLiteral("files.xml"), manifest},
          std::pair{QStringLiteral("bin/Patcher.exe.bz2"), QByteArray("BZh9\x17")}}) {
        QFile file(release.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString base;
    {
        DevServer server(release.path());
        base = server.BaseUrl();
        EXPECT_EQ(base, QStringLiteral("http://127.0.0.1:%1/").arg(server.Port()));
        const Reply files = Get(base + QStringLiteral("files.xml"));
        EXPECT_EQ(files.status, 200);
        EXPECT_EQ(files.body, manifest);
        // The server must decode %2F to find the sub-folder, while its log keeps the target as
        // sent.
        const Reply self = Get(base + QStringLiteral("bin%2FPatcher.exe.bz2"));
        EXPECT_EQ(self.status, 200);
        EXPECT_EQ(self.body, QByteArray("BZh9\x17"));
        EXPECT_EQ(Get(base + QStringLiteral("nothing.bz2")).status, 404);
        EXPECT_EQ(server.Requests(), (QStringList{QStringLiteral("GET /files.xml 200"),
                                                  QStringLiteral("GET /bin%2FPatcher.exe.bz2 200"),
                                                  QStringLiteral("GET /nothing.bz2 404")}))
            << server.Log().toStdString();

        // A second server beside the first gets a port of its own.
        DevServer other(release.path());
        EXPECT_NE(other.Port(), server.Port());
        EXPECT_EQ(Get(other.BaseUrl() + QStringLiteral("files.xml")).body, manifest);
    }
    EXPECT_EQ(Get(base + QStringLiteral("files.xml")).code, CURLE_COULDNT_CONNECT);
}

} // namespace
