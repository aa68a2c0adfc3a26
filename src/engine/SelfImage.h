#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// The launcher a self-update replaces and how its end is asked for.
struct SelfImage {
    QString image;    // read for the digest
    QString folder;   // where the script goes, ending with '/'
    QString name;     // the executable's file name
    std::int64_t pid; // the process the script ends
    int pauseSeconds; // the script's wait for that end
    std::function<void()> endApplication;
};

// The running launcher.
SelfImage RunningSelfImage();
