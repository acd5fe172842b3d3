#pragma once

#include "controlclient.h"
#include "ctloutput.h"
#include "ctlparser.h"
#include "interruptwatcher.h"
#include "pairingcommands.h"
#include "settingcommands.h"

#include <QDBusPendingReply>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace tw {

// twinhollowctl: one command against the running program, ending in an exit code. The
// commands themselves are in PairingCommands and SettingCommands; this is what they share:
// the client, the output, waiting on the program's state with a bound, and the end.
class Ctl final : public QObject {
    Q_OBJECT

  public:
    // Exit codes, as documented in --help and the README.
    enum class Exit { ok = 0, usage = 1, notRunning = 2, failed = 3, timedOut = 4, cancelled = 5 };

    // How a command ends: the message goes to stdout on success, stderr otherwise; with --json
    // the object goes to stdout on success.
    struct Outcome {
        Exit exit;
        QString message;
        QJsonObject json;
    };
    // What a waiting command decides after each change: nothing yet, or how it ends.
    using Check = std::function<std::optional<Outcome>()>;
    using Then = std::function<void(const Outcome&)>;

    Ctl(QDBusConnection bus, CtlOptions options, CtlCommand command);

    // Runs the command; ends the application's event loop with the exit code.
    void start();

    // For the commands.
    const CtlOptions& options() const { return options_; }
    const CtlOutput& output() const { return output_; }
    const ControlSnapshot& state() const { return client_.state(); }
    ControlSnapshot& program() { return client_.program(); }
    // Waits for a call and reads the state it produced; on an error ends the command and
    // returns false.
    bool call(QDBusPendingReply<> reply);
    // Evaluates check now and after every change until it gives an outcome, which `then`
    // receives (by default the command ends with it). At the bound, withdraw gives up what the
    // command started and the command ends with onTimeout; when interrupted, likewise with
    // "cancelled".
    void waitFor(Check check, double seconds, Outcome onTimeout,
                 std::function<void()> withdraw = {}, Then then = {});
    void finish(const Outcome& outcome);
    void finish(Exit exit, const QString& message, const QJsonObject& json = {});

  private:
    void run();
    void status();
    void watch();
    void onInterrupt();
    void evaluate();
    void onDeadline();

    CtlOptions options_;
    CtlCommand command_;
    CtlOutput output_;
    ControlClient client_;
    PairingCommands pairing_;
    SettingCommands settings_;
    InterruptWatcher interrupts_;
    QTimer deadline_;
    Check check_;
    Then then_;
    Outcome timeoutOutcome_{Exit::timedOut, QString(), {}};
    std::function<void()> withdraw_;
    bool finished_ = false;
};

} // namespace tw
