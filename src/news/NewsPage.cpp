#include "news/NewsPage.h"

#include <QDesktopServices>
#include <QTimer>
#include <QWebEngineView>

namespace {

// Only web and mail addresses go to the desktop: a page must not get local files or other programs'
// schemes opened on the player's machine.
void OpenInBrowser(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

// A window a page opens before the panel is ready: the address it is about to load goes to the default
// browser, as a new browser window would have shown it.
class TNewWindowPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame)
            return true;
        OpenInBrowser(url);
        deleteLater();
        return false;
    }
};

} // namespace

TNewsPage::TNewsPage(NewsPanelHost host, QObject* parent) : QWebEnginePage(parent), host_(std::move(host)) {
    // A failed load, a refused navigation's among them, completes no page.
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            host_.pageCompleted();
    });
}

bool TNewsPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!host_.ready())
        return true;
    // Frames the page fills itself (embedded players, late content) stay inside it; what the player
    // follows goes to the default browser.
    if (!isMainFrame && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted)
        return true;
    OpenInBrowser(url);
    return false;
}

QWebEnginePage* TNewsPage::createWindow(WebWindowType) {
    if (!host_.ready())
        return new TNewWindowPage(profile(), this);
    // The box runs a loop of its own: never inside the browser engine's call.
    const QString location = url().toString(QUrl::RemovePassword);
    QTimer::singleShot(0, this, [refused = host_.newWindowRefused, location] { refused(location); });
    return nullptr;
}

QWidget* TNewsPlugin::CreatePanel(QWidget* parent, const QUrl& url, NewsPanelHost host) {
    auto* view = new QWebEngineView(parent);
    view->hide();
    if (url.isEmpty())
        return view;
    auto* page = new TNewsPage(std::move(host), view);
    view->setPage(page);
    page->load(url);
    return view;
}
