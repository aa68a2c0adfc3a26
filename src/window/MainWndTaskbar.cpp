/*
 * Reports progress to docks as D-Bus signals, thinning out a fast stream of values.
 * SetProgressValue stores the latest fraction and either sends it at once or leaves it to a
 * single-shot timer; SetProgressState sends at once. Both end in Send, which puts the stored
 * fraction and the visibility in one message. The timer needs a running event loop.
 */
#include "window/MainWndTaskbar.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace {

const char kInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr int kValueIntervalMs = 250;

} // namespace

QString LauncherAppUri(const QString& desktopEntryName) {
    const QString name = desktopEntryName.isEmpty() ? QStringLiteral("vendaria-launcher") : desktopEntryName;
    return QStringLiteral("application://") + name + QStringLiteral(".desktop");
}

std::unique_ptr<LauncherEntryProgress> LauncherEntryProgress::Create(const QString& appUri) {
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<LauncherEntryProgress>(new LauncherEntryProgress(appUri));
}

LauncherEntryProgress::LauncherEntryProgress(const QString& appUri) : appUri_(appUri) {
    // Any valid object path serves; one per entry keeps two launchers apart.
    const QByteArray digest = QCryptographicHash::hash(appUri.toUtf8(), QCryptographicHash::Md5).toHex();
    objectPath_ =
        QStringLiteral("/com/canonical/unity/launcherentry/") + QString::fromLatin1(digest.left(16));
    pendingValue_ = std::make_unique<QTimer>();
    pendingValue_->setSingleShot(true);
    // The timer belongs to this object and goes with it, so the captured this cannot outlive its
    // target.
    QObject::connect(pendingValue_.get(), &QTimer::timeout, [this] {
        sinceValue_.start();
        Send(true);
    });
}

void LauncherEntryProgress::SetProgressState(State state) {
    // A value still waiting would send visible = true later and bring back a bar just hidden by
    // NoProgress.
    pendingValue_->stop();
    Send(state != State::NoProgress);
}

void LauncherEntryProgress::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    progress_ =
        total == 0 ? 0.0 : std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
    // An empty or full bar goes at once: it is where a step starts or ends.
    const bool edge = progress_ == 0.0 || progress_ == 1.0;
    // After a value sent at 0 ms, one at 100 ms starts the timer for 150 ms; another at 180 ms
    // only replaces progress_, and the timer sends that one at about 250 ms.
    if (edge || !sinceValue_.isValid() || sinceValue_.elapsed() >= kValueIntervalMs) {
        pendingValue_->stop();
        sinceValue_.start();
        Send(true);
    } else if (!pendingValue_->isActive()) {
        pendingValue_->start(kValueIntervalMs - static_cast<int>(sinceValue_.elapsed()));
    }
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
