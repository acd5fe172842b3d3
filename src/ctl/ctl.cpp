#include "ctl.h"

#include <QCoreApplication>

#include <algorithm>

#include <utility>

namespace tw {

namespace {

// Sorts bus errors into the three exit codes a script can act on: nobody there, no answer in time,
// and the rest. The switch has no default, so a compiler that checks switches can point out an
// enumerator added later.
Ctl::Exit exitFor(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    // An owned name without the expected object or interface is treated like an absent program,
    // since there is nothing there to control.
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
        return Ctl::Exit::notRunning;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return Ctl::Exit::timedOut;
    // NoError is counted as a failure too, so callers must pass an error for which isValid() is
    // true.
    case QDBusError::NoError:
    case QDBusError::NoNetwork:
    case QDBusError::InternalError:
    case QDBusError::Other:
    case QDBusError::Failed:
    case QDBusError::NoMemory:
    case QDBusError::BadAddress:
    case QDBusError::NotSupported:
    case QDBusError::LimitsExceeded:
    case QDBusError::AccessDenied:
    case QDBusError::NoServer:
    case QDBusError::AddressInUse:
    case QDBusError::InvalidArgs:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::PropertyReadOnly:
    case QDBusError::InvalidSignature:
    case QDBusError::InvalidService:
    case QDBusError::InvalidObjectPath:
    case QDBusError::InvalidInterface:
    case QDBusError::InvalidMember:
        return Ctl::Exit::failed;
    }
    // Reached for a value outside the listed enumerators.
    return Ctl::Exit::failed;
}

// Switches on exitFor() and not on the error type, so the text and the exit code cannot disagree.
// For plain failures the message from the bus is used, or the error's name when the message is
// empty.
QString errorText(const QDBusError& error) {
    switch (exitFor(error)) {
    case Ctl::Exit::notRunning:
        return QStringLiteral("Twinhollow is not running.");
    case Ctl::Exit::timedOut:
        return QStringLiteral("Twinhollow did not answer in time.");
    case Ctl::Exit::ok:
    case Ctl::Exit::usage:
    case Ctl::Exit::failed:
    case Ctl::Exit::cancelled:
        break;
    }
    return error.message().isEmpty() ? error.name() : error.message();
}

} // namespace

Ctl::Ctl(QDBusConnection bus, CtlOptions options, CtlCommand command)
    : options_(options), command_(std::move(command)), output_(options.json),
      client_(std::move(bus), 15000), pairing_(*this), settings_(*this) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &Ctl::onDeadline);
    connect(&interrupts_, &InterruptWatcher::interrupted, this, &Ctl::onInterrupt);
    connect(&client_, &ControlClient::changed, this, &Ctl::evaluate);
}

// run() can finish at once, for example on a usage error, and QCoreApplication::exit() has no
// effect before the event loop runs. Queuing run() for the first turn of the loop makes its exit
// code count.
void Ctl::start() {
    QTimer::singleShot(0, this, &Ctl::run);
}

void Ctl::run() {
    QDBusError error;
    if (!client_.open(&error)) {
        finish(exitFor(error), errorText(error));
        return;
    }
    connect(&client_, &ControlClient::gone, this,
            [this] { finish(Exit::notRunning, QStringLiteral("Twinhollow stopped.")); });
    const CtlCommand& c = command_;
    using Kind = CtlCommand::Kind;
    switch (c.kind) {
    case Kind::status:
        status();
        return;
    case Kind::watch:
        watch();
        return;
    case Kind::hosts:
        pairing_.hosts();
        return;
    case Kind::pairShow:
        pairing_.show();
        return;
    case Kind::pairJoin:
        pairing_.join(c.first, c.second);
        return;
    case Kind::pairCancel:
        pairing_.cancel();
        return;
    case Kind::unpair:
        pairing_.unpair();
        return;
    case Kind::mode:
        settings_.mode(c.first);
        return;
    case Kind::login:
        settings_.login(c.on);
        return;
    case Kind::notifications:
        settings_.notifications(c.on);
        return;
    case Kind::clipboard:
        settings_.clipboard(c.on);
        return;
    case Kind::clipboardPrimary:
        settings_.primarySelection(c.on);
        return;
    case Kind::edge:
        settings_.edgeSwitching(c.on);
        return;
    case Kind::edgeSide:
        settings_.edgeSide(c.first);
        return;
    case Kind::shortcutRecord:
        settings_.shortcutRecord(c.first);
        return;
    case Kind::shortcutCancel:
        settings_.shortcutCancel();
        return;
    case Kind::panel:
        settings_.panel();
        return;
    }
}

void Ctl::status() {
    if (options_.json)
        finish(Exit::ok, QString(), CtlOutput::stateJson(state().values()));
    else
        finish(Exit::ok, CtlOutput::statusText(state()));
}

void Ctl::watch() {
    connect(&client_, &ControlClient::changed, this, [this](const QVariantMap& changes) {
        if (options_.json)
            output_.jsonLine(CtlOutput::stateJson(changes));
        else
            output_.progress(CtlOutput::changesText(changes));
    });
    if (options_.timeout) {
        timeoutOutcome_ = Outcome{Exit::ok, QString(), {}};
        deadline_.start(static_cast<int>(*options_.timeout * 1000));
    }
}

bool Ctl::call(QDBusPendingReply<> reply) {
    const QDBusError error = client_.call(std::move(reply));
    if (!error.isValid())
        return true;
    finish(exitFor(error), errorText(error));
    return false;
}

// Holds one wait at a time: a new one replaces the stored check, continuation, timeout outcome and
// withdraw action together. The method returns at once, so code after it in the caller would not
// run at the end of the wait.
void Ctl::waitFor(Check check, double seconds, Outcome onTimeout, std::function<void()> withdraw,
                  Then then) {
    check_ = std::move(check);
    then_ = std::move(then);
    timeoutOutcome_ = std::move(onTimeout);
    withdraw_ = std::move(withdraw);
    // Started before the first evaluate(), which stops the timer if the check is already met; the
    // other way round it would keep running and fire later. 0.5 gives 500 ms, and a negative time
    // counts as 0, which leaves the check that one try before the deadline.
    deadline_.start(static_cast<int>(std::max(0.0, seconds) * 1000));
    evaluate();
}

void Ctl::onDeadline() {
    // Cleared before the withdraw action, whose effect arrives as a change. The check would see
    // the code or the recording vanish and call that a cancellation instead of a timeout.
    check_ = {};
    then_ = {};
    // The exchange empties withdraw_ before the action runs, so it cannot run a second time.
    if (const std::function<void()> before = std::exchange(withdraw_, {}))
        before();
    // Also the end of a watch with --timeout, which put an ok outcome here.
    finish(timeoutOutcome_);
}

void Ctl::evaluate() {
    if (!check_)
        return;
    // A copy: what follows may start the next wait and replace the check.
    const Check check = check_;
    std::optional<Outcome> done = check();
    // No outcome yet: the check stays in place for the next change, and the deadline keeps
    // running.
    if (!done)
        return;
    // The finished wait is cleared before its continuation runs. Joining a listed host starts its
    // second wait from there, and clearing afterwards would wipe that new wait out.
    check_ = {};
    deadline_.stop();
    const Then then = std::exchange(then_, {});
    if (then)
        then(*done);
    else
        finish(*done);
}

void Ctl::onInterrupt() {
    // A watch ends as asked; a wait gives up what it started (the shown code, the recording).
    if (!check_) {
        finish(Exit::ok, QString());
        return;
    }
    // As at the deadline, the wait is dropped before the withdrawal, so that the interrupt is what
    // gets reported.
    check_ = {};
    then_ = {};
    if (const std::function<void()> withdraw = std::exchange(withdraw_, {}))
        withdraw();
    finish(Exit::cancelled, QStringLiteral("Interrupted."));
}

void Ctl::finish(const Outcome& outcome) {
    finish(outcome.exit, outcome.message, outcome.json);
}

void Ctl::finish(Exit exit, const QString& message, const QJsonObject& json) {
    if (finished_)
        return;
    finished_ = true;
    check_ = {};
    deadline_.stop();
    if (exit == Exit::ok)
        output_.result(message, json);
    else
        CtlOutput::error(message);
    QCoreApplication::exit(static_cast<int>(exit));
}

} // namespace tw
