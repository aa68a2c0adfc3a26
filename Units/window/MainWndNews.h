#pragma once

#include <QUrl>
#include <QWebEnginePage>

class TMainForm;

// The resource that carries the news page's address (put into a launcher with vendaria-kit).
inline constexpr char kNewsResource[] = "NEWS";

// What the news resource asks for.
struct NewsAddress {
    QUrl url;      // the page to show; empty when there is none to load
    QString error; // why the resource's text is no usable address; empty when it is one or there is none
};

// Reads the news resource: an http or https address, surrounding white space ignored. No resource or an
// empty one means no news.
NewsAddress ReadNewsAddress();

// The page of the news panel. Until its first page has completed, the panel is hidden and nothing is
// intercepted; from then on the panel keeps that page, hands every further navigation to the default
// browser and refuses new windows with the "NewWindow2" box.
class TNewsPage : public QWebEnginePage {
    Q_OBJECT

public:
    TNewsPage(TMainForm& window, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void DocumentComplete(bool ok);

    TMainForm& window_;
};
