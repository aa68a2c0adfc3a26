#include "window/MainWndNews.h"

#include "news/NewsPanel.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Resources.h"
#include "window/MainWnd.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTimer>

#include <unistd.h>

namespace {

// Chromium will not run its sandbox for root and then ends the whole process: as root the news is
// shown only where the sandbox was turned off on purpose.
bool WebEngineCanStart() {
    if (::geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
}

// The news plugin, once loaded; null when there is none or it cannot load, the browser engine missing on
// this system among the causes. Loaded plugins stay loaded: the browser engine cannot be unloaded.
NewsPanelFactory* LoadNewsPlugin(const QString& chosen) {
    QStringList files;
    if (!chosen.isEmpty()) {
        files << chosen;
    } else {
        const QDir folder(platform::ExecutableFolder());
        files << folder.filePath(QStringLiteral("lib/") + QLatin1String(kNewsPluginFile))
              << folder.filePath(QLatin1String(kNewsPluginFile));
    }
    for (const QString& file : files) {
        if (!QFileInfo::exists(file))
            continue;
        QPluginLoader loader(file);
        if (auto* factory = qobject_cast<NewsPanelFactory*>(loader.instance()))
            return factory;
        // No box: the launcher works as well without its news. The line helps whoever packs a release.
        qWarning("The news panel is left out: %s", qPrintable(loader.errorString()));
    }
    return nullptr;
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

// The foreground window's last creation step before the update run starts. The browser engine behind a
// page costs most of a second and tens of megabytes, so its plugin is loaded only when the launcher
// carries a news address; without one, or without the plugin, there is no panel at all.
void TMainForm::CreateNewsPanel() {
    browserReady = false;
    newsBrowser.reset();

    const NewsAddress news = ReadNewsAddress();
    if (!news.error.isEmpty()) {
        // Shown once the window is up, so the update run does not wait for the box.
        QTimer::singleShot(0, this, [text = news.error] {
            platform::MessageBox(text, QStringLiteral("News"), platform::MbIcon::Warning);
        });
    }
    if (news.url.isEmpty() || !WebEngineCanStart())
        return;
    NewsPanelFactory* factory = LoadNewsPlugin(options_.newsPlugin);
    if (factory == nullptr)
        return;
    NewsPanelHost host;
    host.ready = [this] { return browserReady; };
    host.pageCompleted = [this] { NewsPageCompleted(); };
    host.newWindowRefused = [](const QString& location) {
        platform::MessageBox(location, QStringLiteral("NewWindow2"), platform::MbIcon::Information);
    };
    QWidget* view = factory->CreatePanel(this, news.url, std::move(host));
    newsBrowser.reset(view);
    view->setGeometry(Panel1->geometry());
    view->hide();
}

void TMainForm::NewsPageCompleted() {
    browserReady = true;
    QWidget* panel = newsBrowser.get();
    if (panel == nullptr)
        return;
    panel->show();
    if (Panel1 != nullptr)
        Panel1->lower();
    panel->raise();
    Reshape();
    update();
}
