#pragma once

#include <QString>

#include <cstdint>
#include <random>

// The launch token the game client finds in __Quillgate__: r1, r1 XOR tick and r2, each as 8 upper-case
// hexadecimal digits.
QString MakeLaunchToken(std::uint32_t tick, std::uint32_t r1, std::uint32_t r2);
// The tokens of one launcher: each is the tick count and the next two numbers (0 to 2147483646) of its
// generator, seeded once from the clock as the launcher starts.
class LaunchTokens {
public:
    LaunchTokens();
    QString Next();

private:
    std::mt19937 generator_;
};

// Whether path is the launcher itself or a library loaded into it.
bool IsLoadedModule(const QString& path);

// Starts the client at path with the token in its environment and the launcher's current folder. The
// client gets its run bit first, since a fetched file has none. False when it could not be started.
bool StartClient(const QString& path, const QString& token);
