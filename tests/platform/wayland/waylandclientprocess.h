#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// The test client (one fullscreen window on every output) with its lines, read as they come.
class WaylandClientProcess {
  public:
    bool start(const QProcessEnvironment& env, int windows = 2) {
        process_.setProcessEnvironment(env);
        return start(QStringLiteral(TW_WAYLAND_TESTCLIENT), {}, windows);
    }
    // The client through a wrapper (a test host's session): program and arguments as given.
    bool start(const QString& program, const QStringList& arguments, int windows) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(program, arguments);
        if (!process_.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (lines_.contains(QStringLiteral("ready %1").arg(windows)))
                return true;
            process_.waitForReadyRead(50);
        }
        return false;
    }
    ~WaylandClientProcess() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Lines from the mark on.
    void mark() { mark_ = lines_.size(); }
    QStringList since() const { return lines_.mid(mark_); }
    bool has(const QString& line) const { return since().contains(line); }
    // The last line with this prefix since the mark, or at all.
    QString last(const QString& prefix, bool sinceMark = true) const {
        const QStringList l = sinceMark ? since() : lines_;
        for (qsizetype i = l.size() - 1; i >= 0; --i) {
            if (l[i].startsWith(prefix))
                return l[i];
        }
        return {};
    }
    QStringList all() const { return lines_; }

    // Hands one command to the client's virtual devices and waits, bounded, until the
    // compositor has handled it.
    bool send(const QString& command) {
        const qsizetype from = lines_.size();
        process_.write((command + u'\n').toUtf8());
        const QString done = QStringLiteral("sent ") + command;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            if (lines_.indexOf(done, from) >= 0)
                return true;
            process_.waitForReadyRead(20);
        }
        return false;
    }

  private:
    QProcess process_;
    QStringList lines_;
    qsizetype mark_ = 0;
};
