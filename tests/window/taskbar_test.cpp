// Taskbar progress on a private session bus, and none without one.
#include "window/MainWndTaskbar.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Receives D-Bus signals through a real slot, because QDBusConnection::connect takes a receiver
// and a slot name rather than a callable. The trailing underscore of signals_ is needed: signals
// is a Qt macro.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    QList<QDBusMessage> signals_;

public slots:
    void Update(const QDBusMessage& message) { signals_.push_back(message); }
};

// A session bus of our own for this process, started before anything in it connects.
class PrivateBus {
public:
    // With --nofork the daemon stays this process's child, so the destructor's kill reaches it. It
    // prints its address as one line on descriptor 1; if it does not start or prints nothing in
    // time, address stays empty, which the test checks before going on.
    PrivateBus() {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

// Returns nothing, so a timeout after 5 seconds looks like success here; the caller has to check
// the condition itself afterwards.
void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The child turns the result into its exit code: 0 when Create returned null, 1 when it returned
// an object. _Exit ends it without running static destructors.
TEST(TaskbarProgress, NoSessionBusMeansNoTaskbarProgress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process of its own, since the session bus connection is made once per process.
    EXPECT_EXIT(
        {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", "/nonexistent");
            std::_Exit(LauncherEntryProgress::Create(LauncherAppUri(QString())) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TaskbarProgress, SendsTheLauncherEntrySignal) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    // Must come before Create, which uses the process's session bus: that connection is made once,
    // from the address found at that time.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    QDBusConnection listener = QDBusConnection::connectToBus(bus.address, QStringLiteral("listener"));
    ASSERT_TRUE(listener.isConnected());
    SignalRecorder recorder;
    // Empty service and path match any sender and any object path; the path's prefix is checked on
    // each message below.
    ASSERT_TRUE(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"), &recorder, SLOT(Update(QDBusMessage))));

    auto progress = LauncherEntryProgress::Create(LauncherAppUri(QStringLiteral("Vendaria")));
    ASSERT_NE(progress, nullptr);
    progress->SetProgressValue(25, 100);
    progress->SetProgressValue(7, 0);
    progress->SetProgressState(TaskbarProgress::State::NoProgress);
    WaitFor([&] { return recorder.signals_.size() >= 3; });
    ASSERT_EQ(recorder.signals_.size(), 3);
    // One row per call above: 25 of 100 is 0.25, a total of 0 gives 0.0 instead of a division by
    // zero, and NoProgress hides the bar.
    struct Expected {
        double progress;
        bool visible;
    } expected[] = {{0.25, true}, {0.0, true}, {0.0, false}};
    for (int i = 0; i < 3; ++i) {
        const QDBusMessage& m = recorder.signals_[i];
        EXPECT_TRUE(m.path().startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")));
        ASSERT_EQ(m.arguments().size(), 2);
        EXPECT_EQ(m.arguments()[0].toString(), QStringLiteral("application://Vendaria.desktop"));
        // The map arrives still marshalled as a QDBusArgument, so it needs qdbus_cast rather than
        // toMap().
        const QVariantMap properties = qdbus_cast<QVariantMap>(m.arguments()[1]);
        EXPECT_DOUBLE_EQ(properties.value(QStringLiteral("progress")).toDouble(), expected[i].progress) << i;
        EXPECT_EQ(properties.value(QStringLiteral("progress-visible")).toBool(), expected[i].visible) << i;
    }
    // Qt keeps named connections in a table of its own beyond the life of the variable, so this
    // one is dropped by name while the daemon still runs.
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

} // namespace

#include "taskbar_test.moc"
