#pragma once

#include "controlclient.h"
#include "interruptwatcher.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace tw {

// twinhollowctl: one command against the running program, ending in an exit code.
class Ctl final : public QObject {
    Q_OBJECT

  public:
    // Exit codes, as documented in --help and the README.
    enum class Exit { ok = 0, usage = 1, notRunning = 2, failed = 3, timedOut = 4, cancelled = 5 };

    struct Options {
        QStringList command; // the command and its arguments
        bool json = false;
        bool wait = true;
        std::optional<double> timeout; // seconds
    };

    static QString helpText();

    Ctl(QDBusConnection bus, Options options);

    // Runs the command; ends the application's event loop with the exit code.
    void start();

  private:
    // What a waiting command decides after each change: nothing yet, or how it ends.
    struct Outcome {
        Exit exit;
        QString message;  // stdout on success, stderr otherwise
        QJsonObject json; // stdout with --json on success
    };
    using Check = std::function<std::optional<Outcome>()>;
    using Then = std::function<void(const Outcome&)>;

    void run();
    void status();
    void hosts();
    void pairShow();
    void pairJoin(const QString& host, const QString& code);
    void joinAddress(const QString& address, const QString& code);
    void waitForJoin();
    void pairCancel();
    void mode(const QString& name);
    void unpair();
    void login(bool enabled);
    void notifications(bool enabled);
    void clipboard(bool enabled);
    bool edgeAvailable();
    void edgeSwitching(bool enabled);
    void edgeSide(const QString& side);
    void shortcutRecord(const QString& kind);
    void shortcutCancel();
    void panel();
    void watch();

    // Calls a method; on an error ends the command and returns false.
    bool call(const QString& method, const QVariantList& arguments = {});
    // Ends the command when it is interrupted, after withdrawing what it started.
    void onInterrupt();
    // Evaluates check now and after every change until it gives an outcome, which `then`
    // receives (by default the command ends with it). At the bound, withdraw gives up what the
    // command started and the command ends with onTimeout; when interrupted, likewise with
    // "cancelled".
    void waitFor(Check check, double seconds, Outcome onTimeout,
                 std::function<void()> withdraw = {}, Then then = {});
    void evaluate();
    void onDeadline();
    void finish(const Outcome& outcome);
    void finish(Exit exit, const QString& message, const QJsonObject& json = {});
    void usage(const QString& message);

    QDBusConnection bus_;
    Options options_;
    ControlClient client_;
    InterruptWatcher interrupts_;
    QTimer deadline_;
    Check check_;
    Then then_;
    Outcome timeoutOutcome_{Exit::timedOut, QString(), {}};
    std::function<void()> withdraw_;
    bool finished_ = false;
};

} // namespace tw
