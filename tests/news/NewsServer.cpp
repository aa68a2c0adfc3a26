/*
 * Serves a fixed table of small pages on loopback for the news tests and logs the path of each
 * request except the browser's favicon. One handler does the work: it logs, forbids caching, then
 * answers with a redirect, a page from the table or a 404. Tests build addresses with Url and
 * afterwards compare the log with what the panel should have fetched.
 */
#include "tests/news/NewsServer.h"

#include <httplib.h>

#include <map>
#include <string>

namespace {

// Every link and button sits in the top 21 pixels: the panel is that high.
const std::map<std::string, std::string>& Pages() {
    // Tests rely on these paths, element ids and titles, so a change here needs one there. The
    // four links of the news page fill x 0 to 399 side by side, which leaves x 700 free for the
    // fixture's trial clicks.
    static const std::map<std::string, std::string> pages{
        {"/news.html", R"(<!DOCTYPE html><html><head><title>News</title></head>
<body style="margin:0">
<a id="follow" href="/elsewhere.html" style="position:absolute;left:0;top:0;width:100px;height:21px">more</a>
<a id="blank" href="/popup.html" target="_blank" style="position:absolute;left:100px;top:0;width:100px;height:21px">new</a>
<a id="mail" href="mailto:news@example.com" style="position:absolute;left:200px;top:0;width:100px;height:21px">mail</a>
<a id="share" href="smb://127.0.0.1/share" style="position:absolute;left:300px;top:0;width:100px;height:21px">share</a>
</body></html>)"},
        // Leaves for the news page while it loads: the panel has no completed page yet.
        {"/redirecting.html", R"(<!DOCTYPE html><html><head><script>location.replace('/news.html');</script>
</head><body>moving</body></html>)"},
        // Opens a window while it loads.
        {"/opening.html", R"(<!DOCTYPE html><html><head><title>Opening</title>
<script>window.open('/popup.html');</script></head><body>opened</body></html>)"},
        {"/popup.html", "<!DOCTYPE html><html><body>popup</body></html>"},
        {"/elsewhere.html", "<!DOCTYPE html><html><body>elsewhere</body></html>"},
        {"/frame.html", "<!DOCTYPE html><html><body>frame</body></html>"},
    };
    return pages;
}

} // namespace

NewsServer::NewsServer()
    : server_(std::make_unique<LoopbackServer>(
          [this](const httplib::Request& request, httplib::Response& response) {
              // Logged before the answer is chosen, so redirects and 404s count too: a visit to
              // /moved leaves "/moved" and then "/news.html".
              if (request.path != "/favicon.ico")
                  requests_.Add(QString::fromStdString(request.path));
              // Every load must reach the server: the tests count requests.
              response.set_header("Cache-Control", "no-store");
              if (request.path == "/moved") {
                  response.set_redirect("/news.html");
                  return;
              }
              const auto page = Pages().find(request.path);
              if (page == Pages().end()) {
                  response.status = 404;
                  response.set_content("<!DOCTYPE html><html><body>Not found</body></html>", "text/html");
                  return;
              }
              response.set_content(page->second, "text/html; charset=utf-8");
          })) {}

NewsServer::~NewsServer() = default;

QString NewsServer::Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_->Port()).arg(path);
}

QStringList NewsServer::Requests() const {
    // The result is a copy, so a list a test holds does not grow with later requests.
    const std::vector<QString> paths = requests_.All();
    return QStringList(paths.begin(), paths.end());
}

void NewsServer::ClearRequests() {
    requests_.Clear();
}
