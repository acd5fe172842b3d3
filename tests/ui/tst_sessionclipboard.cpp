// Which clipboard the program takes for its session: Qt's on X11 (Xvfb), the compositor's
// data-control on sway, and none on GNOME's mutter, which offers no data-control, unless a
// clipboard of a focused surface of the program is given.
#include "swaysession.h"

#include "platform/desktop/qtclipboard.h"
#include "platform/wayland/waylandclipboard.h"
#include "ui/sessionclipboard.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 15000;

// A headless mutter for one test, run as the throwaway user, on a bus of its own.
class MutterSession {
  public:
    bool start(QString* error) {
        const passwd* pw = getpwnam(SwaySession::user);
        if (!pw || !runtimeDir_.isValid()) {
            *error = u"no user %1 or no runtime directory"_s.arg(QLatin1String(SwaySession::user));
            return false;
        }
        const QByteArray dir = QFile::encodeName(runtimeDir_.path());
        if (chown(dir.constData(), pw->pw_uid, pw->pw_gid) != 0 ||
            chmod(dir.constData(), 0700) != 0) {
            *error = u"cannot hand the runtime directory over"_s;
            return false;
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The shell's own id is mutter's once it execs: the process to end.
        process_.start(u"runuser"_s,
                       {u"-u"_s, QString::fromLatin1(SwaySession::user), u"--"_s, u"env"_s, u"-i"_s,
                        u"HOME="_s + QString::fromLocal8Bit(pw->pw_dir),
                        u"XDG_RUNTIME_DIR="_s + runtimeDir_.path(), u"dbus-run-session"_s, u"--"_s,
                        u"sh"_s, u"-c"_s,
                        u"echo $$; exec mutter --headless --wayland --no-x11 "
                        "--virtual-monitor 1280x720 --wayland-display tw-mutter"_s});
        QSignalSpy output(&process_, &QProcess::readyReadStandardOutput);
        if (!process_.waitForStarted(waitMs) || !output.wait(waitMs)) {
            *error = u"mutter did not start"_s;
            return false;
        }
        mutterPid_ = process_.readAllStandardOutput().trimmed().toLongLong();
        socket_ = runtimeDir_.filePath(u"tw-mutter"_s);
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (wl_display* d = wl_display_connect(QFile::encodeName(socket_).constData())) {
                wl_display_disconnect(d);
                return true;
            }
            QTest::qWait(20);
        }
        *error = u"mutter's socket did not come up"_s;
        return false;
    }
    ~MutterSession() {
        if (mutterPid_ > 0)
            ::kill(static_cast<pid_t>(mutterPid_), SIGTERM);
        if (!process_.waitForFinished(waitMs)) {
            if (mutterPid_ > 0)
                ::kill(static_cast<pid_t>(mutterPid_), SIGKILL);
            process_.kill();
            process_.waitForFinished(waitMs);
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir_.path());
        env.insert(u"WAYLAND_DISPLAY"_s, socket_);
        return env;
    }

  private:
    QTemporaryDir runtimeDir_{u"/tmp/tw-mutter-XXXXXX"_s};
    QProcess process_;
    qint64 mutterPid_ = 0;
    QString socket_;
};

// Stands in for a clipboard served by a focused surface of the program.
class FocusedClipboard final : public Clipboard {
  public:
    bool available() const override { return true; }
    QStringList types(Selection) override { return {}; }
    QByteArray data(Selection, const QString&) override { return {}; }
    void set(Selection, const Content&) override {}
};

} // namespace

class TestSessionClipboard : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void open_x11Session_qtClipboard() {
        QProcessEnvironment env;
        env.insert(u"XDG_SESSION_TYPE"_s, u"x11"_s);
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        const auto clipboard = SessionClipboard::open(env, *QGuiApplication::clipboard());
        QVERIFY(dynamic_cast<QtClipboard*>(clipboard.get()));
        QVERIFY(clipboard->available());
    }

    void open_sway_dataControl() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        SwaySession sway;
        QString error;
        QVERIFY2(sway.start("output HEADLESS-1 resolution 1280x720\nxwayland disable\n", &error),
                 qPrintable(error));
        QProcessEnvironment env = sway.clientEnvironment();
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        const auto clipboard = SessionClipboard::open(env, *QGuiApplication::clipboard());
        QVERIFY(dynamic_cast<WaylandClipboard*>(clipboard.get()));
        QVERIFY(clipboard->available());
    }

    // GNOME: no data-control, and Qt's clipboard on Xwayland is not taken in its place.
    void open_mutter_noneOrTheFocusedSurfaces() {
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        MutterSession mutter;
        QString error;
        QVERIFY2(mutter.start(&error), qPrintable(error));
        QProcessEnvironment env = mutter.environment();
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        QVERIFY(!SessionClipboard::open(env, *QGuiApplication::clipboard()));
        auto focused = std::make_unique<FocusedClipboard>();
        Clipboard* given = focused.get();
        QCOMPARE(
            SessionClipboard::open(env, *QGuiApplication::clipboard(), std::move(focused)).get(),
            given);
    }
};

int main(int argc, char** argv) {
    // Qt's own clipboard on the X display with-xvfb.sh gives.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestSessionClipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionclipboard.moc"
