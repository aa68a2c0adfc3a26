#pragma once

#include "news/NewsPanel.h"

#include <QObject>
#include <QWebEnginePage>

// The page of the news panel. Until its first page has completed, the panel is hidden and nothing is
// intercepted; from then on the panel keeps that page, hands every further navigation to the default
// browser and refuses new windows with the host's box.
class TNewsPage : public QWebEnginePage {
    Q_OBJECT

public:
    TNewsPage(NewsPanelHost host, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    NewsPanelHost host_;
};

class TNewsPlugin : public QObject, public NewsPanelFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VENDARIA_NEWS_PANEL_IID)
    Q_INTERFACES(NewsPanelFactory)

public:
    QWidget* CreatePanel(QWidget* parent, const QUrl& url, NewsPanelHost host) override;
};
