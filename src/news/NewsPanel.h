#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

// What the window lends the news panel. The panel never reaches the window otherwise: the window links
// no browser engine, and the panel's plugin links none of the window.
struct NewsPanelHost {
    // Whether the panel has completed its first page; from then on it intercepts navigations.
    std::function<bool()> ready;
    // A page completed: the window marks the panel ready and shows it.
    std::function<void()> pageCompleted;
    // A page asked for a new window after the first page: the window refuses it with its box, naming the
    // panel's address.
    std::function<void(const QString& location)> newWindowRefused;
};

// The news panel plugin (libvendaria-news.so, loaded at run time with QPluginLoader).
class NewsPanelFactory {
public:
    virtual ~NewsPanelFactory() = default;
    // A hidden browser view, child of parent, that starts loading url unless url is empty. The caller owns
    // it; host must outlive it.
    virtual QWidget* CreatePanel(QWidget* parent, const QUrl& url, NewsPanelHost host) = 0;
};

#define VENDARIA_NEWS_PANEL_IID "org.vendaria.NewsPanelFactory/1"
Q_DECLARE_INTERFACE(NewsPanelFactory, VENDARIA_NEWS_PANEL_IID)

// The plugin's file name, looked for in the launcher's lib/ folder, then beside the launcher.
inline constexpr char kNewsPluginFile[] = "libvendaria-news.so";
