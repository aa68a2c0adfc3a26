/*
 * Starts the game client as a separate process and hands it a launch token through an environment
 * variable. LaunchTokens supplies the token, IsLoadedModule lets the caller rule out the
 * launcher's own files, and StartClient prepares the file, environment and descriptors before
 * spawning.
 */
#include "window/MainWndLaunch.h"

#include "platform/Counter.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QFileInfo>

#include <chrono>
#include <cstring>
#include <link.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kTokenVariable[] = "__Quillgate__";

// Resolves links so that two spellings of one file compare equal. canonicalFilePath is empty for a
// file that does not exist, hence the absolute path instead.
QString Canonical(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

int AddLoadedObject(dl_phdr_info* info, size_t, void* data) {
    auto* names = static_cast<std::vector<QString>*>(data);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        names->push_back(QString::fromLocal8Bit(info->dlpi_name));
    // A value other than 0 would stop dl_iterate_phdr before the remaining objects are seen.
    return 0;
}

} // namespace

// Tick 0x10, r1 0x1 and r2 0xFF give 00000001, 00000011 and 000000FF joined together.
QString MakeLaunchToken(std::uint32_t tick, std::uint32_t r1, std::uint32_t r2) {
    auto hex = [](std::uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
    return hex(r1) + hex(r1 ^ tick) + hex(r2);
}

LaunchTokens::LaunchTokens()
    : generator_(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {}

QString LaunchTokens::Next() {
    std::uniform_int_distribution<std::uint32_t> range(0, 2147483646u);
    const std::uint32_t tick = platform::TickCount();
    // Drawn in separate statements because the order in which call arguments are evaluated is not
    // fixed.
    const std::uint32_t r1 = range(generator_);
    const std::uint32_t r2 = range(generator_);
    return MakeLaunchToken(tick, r1, r2);
}

bool IsLoadedModule(const QString& path) {
    if (!QFileInfo::exists(path))
        return false;
    const QString target = Canonical(path);
    // The launcher is compared on its own because AddLoadedObject skips empty names, and the main
    // program is listed with one.
    if (target == Canonical(platform::ExecutablePath()))
        return true;
    std::vector<QString> loaded;
    dl_iterate_phdr(AddLoadedObject, &loaded);
    for (const QString& name : loaded) {
        if (Canonical(name) == target)
            return true;
    }
    return false;
}

bool StartClient(const QString& path, const QString& token) {
    const QByteArray file = platform::NativePath(path);
    struct stat info {};
    if (::stat(file.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Whoever may read the client may run it.
        const mode_t run = (info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
        // Read bits moved down two places are the run bits: mode 0644 gives 0111 and becomes 0755,
        // while 0640 becomes 0750.
        if ((info.st_mode & run) != run)
            ::chmod(file.constData(), info.st_mode | run | S_IXUSR);
    }
    // The token goes into the child's environment only: setenv while other threads run is not safe.
    const QByteArray assignment = QByteArray(kTokenVariable) + '=' + token.toLatin1();
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops an inherited token so that the child finds just the new one. Testing for '=' keeps
        // variables whose longer names merely begin the same way.
        if (std::strncmp(*e, kTokenVariable, sizeof kTokenVariable - 1) == 0 &&
            (*e)[sizeof kTokenVariable - 1] == '=')
            continue;
        environment.push_back(*e);
    }
    // The list holds bare pointers, so assignment must live until posix_spawn returns.
    environment.push_back(const_cast<char*>(assignment.constData()));
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>(file.constData()), nullptr};

    // No descriptor of the launcher reaches the client.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 to 2 stay open for the client.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const int result = ::posix_spawn(&child, file.constData(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}
