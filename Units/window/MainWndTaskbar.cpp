/*
 * Shows progress on the desktop's launcher icon through signals on the D-Bus session bus. State
 * and value changes end in one sender, and each signal carries both the last fraction and the
 * visibility. Nothing waits for an answer, so a desktop that does not listen shows nothing.
 */
#include "Units/window/MainWndTaskbar.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace {

const char kInterface[] = "com.canonical.Unity.LauncherEntry";

} // namespace

QString LauncherAppUri(const QString& desktopEntryName) {
    const QString name = desktopEntryName.isEmpty() ? QStringLiteral("vendaria-launcher") : desktopEntryName;
    return QStringLiteral("application://") + name + QStringLiteral(".desktop");
}

std::unique_ptr<LauncherEntryProgress> LauncherEntryProgress::Create(const QString& appUri) {
    // Without a session bus there is no object at all, so the caller must expect null.
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    return std::unique_ptr<LauncherEntryProgress>(new LauncherEntryProgress(appUri));
}

LauncherEntryProgress::LauncherEntryProgress(const QString& appUri) : appUri_(appUri) {
    // Any valid object path serves; one per entry keeps two launchers apart.
    const QByteArray digest = QCryptographicHash::hash(appUri.toUtf8(), QCryptographicHash::Md5).toHex();
    // The URI holds characters an object path does not allow, such as ':' and '.'; hex digits are
    // allowed.
    objectPath_ =
        QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(digest.left(16));
}

void LauncherEntryProgress::SetProgressState(State state) {
    // Hiding keeps progress_, so a later visible state shows the last fraction again.
    Send(state != State::NoProgress);
}

void LauncherEntryProgress::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    // 50 of 200 gives 0.25, 150 of 100 is held at 1.0, and a total of 0 gives 0.0 instead of a
    // division by zero.
    progress_ =
        total == 0 ? 0.0 : std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
    Send(true);
}

void LauncherEntryProgress::Send(bool visible) {
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath_, QLatin1String(kInterface), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress_);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << appUri_ << properties;
    QDBusConnection::sessionBus().send(signal);
}
