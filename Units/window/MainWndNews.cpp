#include "Units/window/MainWndNews.h"

#include "Units/window/MainWnd.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"

#include <QDesktopServices>
#include <QTimer>
#include <QWebEngineView>

#include <unistd.h>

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

// Chromium will not run its sandbox for root and then ends the whole process: as root the news is
// shown only where the sandbox was turned off on purpose.
bool WebEngineCanStart() {
    if (::geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

} // namespace

NewsAddress ReadNewsAddress() {
    const auto bytes = platform::LoadResource(platform::ResourceType::RcData,
                                              platform::ResourceId::Name(QLatin1String(kNewsResource)));
    if (!bytes)
        return {};
    QByteArray text = *bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QString address = QString::fromUtf8(text).trimmed();
    if (address.isEmpty())
        return {};
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {{}, QStringLiteral("The news address is no http or https address: %1").arg(address)};
    return {url, {}};
}

TNewsPage::TNewsPage(TMainForm& window, QObject* parent) : QWebEnginePage(parent), window_(window) {
    connect(this, &QWebEnginePage::loadFinished, this, &TNewsPage::DocumentComplete);
}

void TNewsPage::DocumentComplete(bool ok) {
    // A failed load, a refused navigation's among them, completes no page.
    if (!ok)
        return;
    window_.browserReady = true;
    QWidget* panel = window_.newsBrowser.get();
    if (panel == nullptr)
        return;
    panel->show();
    if (window_.Panel1 != nullptr)
        window_.Panel1->lower();
    panel->raise();
    window_.update();
}

bool TNewsPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!window_.browserReady)
        return true;
    // Frames the page fills itself (embedded players, late content) stay inside it; what the player
    // follows goes to the default browser.
    if (!isMainFrame && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted)
        return true;
    OpenInBrowser(url);
    return false;
}

QWebEnginePage* TNewsPage::createWindow(WebWindowType) {
    if (!window_.browserReady)
        return new TNewWindowPage(profile(), this);
    // The box runs a loop of its own: never inside the browser engine's call.
    const QString location = url().toString(QUrl::RemovePassword);
    QTimer::singleShot(0, &window_, [location] {
        platform::MessageBox(location, QStringLiteral("NewWindow2"), platform::MbIcon::Information);
    });
    return nullptr;
}

// The foreground window's last creation step before the update run starts. The view alone costs nothing at
// start-up; the browser engine behind a page costs most of a second and tens of megabytes, so a page exists
// only when the launcher carries a news address.
void TMainForm::CreateNewsPanel() {
    browserReady = false;
    newsBrowser.reset();
    auto* view = new QWebEngineView(this);
    newsBrowser.reset(view);
    view->setGeometry(Panel1->geometry());
    view->hide();

    const NewsAddress news = ReadNewsAddress();
    if (!news.error.isEmpty()) {
        // Shown once the window is up, so the update run does not wait for the box.
        QTimer::singleShot(0, this, [text = news.error] {
            platform::MessageBox(text, QStringLiteral("News"), platform::MbIcon::Warning);
        });
    }
    if (news.url.isEmpty() || !WebEngineCanStart())
        return;
    auto* page = new TNewsPage(*this, view);
    view->setPage(page);
    page->load(news.url);
}
