#pragma once

// One of the two test hosts as the end-to-end tests, the demo and the latency benchmark see it:
// a desktop session inside the host (Xvfb, session bus, gnome-keyring; tests/e2e/hostsession.sh),
// the real program running in it, its control interface on that session bus, and the host's
// display reached from this process for "physical" input and for watching what arrives.

#include <QByteArray>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw::test {
class XTestClient;
}

namespace tw::e2e {

struct Paths {
    QString lab;     // scripts/testhosts.sh (TW_TESTHOSTS)
    QString session; // tests/e2e/hostsession.sh
    QString program; // twinhollow
    QString ctl;     // twinhollowctl
};

// Paths from the environment and the build: TW_TESTHOSTS and the compiled-in locations.
Paths defaultPaths();

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

// The session's compositor: none (an X11 session), or a headless sway or mutter, where the
// program's input goes while Qt still draws on the Xvfb.
enum class Compositor { none, sway, mutter };

// One change of a property, as announced on the bus.
struct Change {
    QString name;
    QVariant value;
    qint64 atMs = 0; // since the host object was made
};

class Host : public QObject {
    Q_OBJECT

  public:
    Host(QString letter, Paths paths, QObject* parent = nullptr);
    ~Host() override;

    const QString& letter() const { return letter_; }
    QString hostName() const; // th-a, twXXXX-a ...
    const QString& display() const { return display_; }
    const QString& busAddress() const { return busAddress_; }
    // A variable of the session's environment (WAYLAND_DISPLAY ...), empty when it has none.
    QString sessionVariable(const QString& name) const;
    const QString& home() const { return home_; }
    QString configDir() const { return home_ + QStringLiteral("/.config"); }

    // Runs a command inside the host (its namespaces, its HOME) and waits for it.
    CommandResult inHost(const QStringList& command, int timeoutMs = 20000) const;
    // The same, with the session's environment (display, session bus, keyring).
    CommandResult inSession(const QStringList& command, int timeoutMs = 20000) const;

    // With a compositor, the session is a Wayland one.
    bool startSession(bool tray, QString* error, Compositor compositor = Compositor::none);
    void stopSession();

    // Starts the program with the session's environment and waits until its control interface
    // answers. Extra arguments go to the program.
    // The launcher (env -u WAYLAND_DISPLAY ..., say) runs the program with a changed environment.
    bool startProgram(const QStringList& arguments, QString* error,
                      const QStringList& launcher = {});
    // Asks the program to end (SIGTERM) and waits; false when it had to be killed.
    bool stopProgram();
    bool programRunning() const;
    qint64 programPid() const;
    QByteArray programOutput();

    // Starts CMD inside the host's session without waiting (output merged); the process is
    // the command itself, so its pid is the command's.
    std::unique_ptr<QProcess> startInSession(const QStringList& command) const;
    // The program and arguments that run COMMAND inside the host's session.
    QStringList sessionCommand(const QStringList& command) const {
        return QStringList{QStringLiteral("bash")} + sessionExec(command);
    }

    // twinhollowctl ARGS inside the host's session.
    CommandResult ctl(const QStringList& arguments, int timeoutMs = 20000) const;
    // Starts `twinhollowctl ...` without waiting; the process belongs to the caller.
    std::unique_ptr<QProcess> ctlStart(const QStringList& arguments) const;

    // The latest value of each property of the control interface, kept current by its
    // change signals.
    QVariant property(const QString& name) const { return properties_.value(name); }
    QString text(const QString& name) const { return properties_.value(name).toString(); }
    QVariantMap properties() const { return properties_; }
    const std::vector<Change>& changes() const { return changes_; }
    // Ids and names of the listed pairing hosts, and the peer's {id, name}.
    QList<QPair<QString, QString>> pairingHosts() const;
    QMap<QString, QString> peer() const;
    // Reads every property again (after a restart, or to check the cache).
    bool refresh();
    // Processes events until the property has the value or the time is up.
    bool waitFor(const QString& name, const QVariant& value, int timeoutMs);
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

    // The stored peer record in the host's keyring (the JSON text), or none.
    std::optional<QByteArray> keyringPeerRecord() const;

    // This process's connection to the host's display (made on first use).
    tw::test::XTestClient& x();
    void closeX();

    QString describe(); // properties and the program's output, for failure texts

  private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    QStringList labExec(const QStringList& command) const;
    QStringList sessionExec(const QStringList& command) const;
    static QVariant plain(const QString& name, const QVariant& value);
    void connectBus();

    QString letter_;
    Paths paths_;
    QString home_;
    QString sessionDir_;
    QString display_;
    QString busAddress_;
    QString busName_;
    std::unique_ptr<QProcess> session_;
    std::unique_ptr<QProcess> program_;
    QByteArray programOutput_;
    QVariantMap properties_;
    std::vector<Change> changes_;
    QElapsedTimer clock_;
    std::unique_ptr<tw::test::XTestClient> x_;
};

// One wheel step from Xvfb's own mouse, as from a physical wheel: the mouse has three buttons,
// so its third is mapped to the wheel button (4 up, 5 down, 6 left, 7 right) for the click and
// then mapped back.
void physicalWheel(tw::test::XTestClient& x, int button);

// Pairs the two programs through their control interfaces: a code shown on the first, joined
// on the second by the first's name; waits until both are connected.
bool pairHosts(Host& shower, Host& joiner, QString* error);

// Both hosts' properties and program output, for failure texts.
QByteArray describeBoth(Host& a, Host& b);
// Waits, bounded, until A's and B's control modes are these. With refreshB, B's properties are
// read again at each look instead of waiting for its change signals.
bool inModes(Host& a, Host& b, const QString& modeA, const QString& modeB, int timeoutMs,
             bool refreshB = false);

// Everything in the directory tree (files, recursively) that contains one of the needles;
// the found paths with the needle's label.
QStringList filesContaining(const QString& root, const QList<QPair<QString, QByteArray>>& needles);

} // namespace tw::e2e
