#pragma once

#include <QString>
#include <QUrl>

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
