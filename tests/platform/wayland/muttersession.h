#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A headless mutter (GNOME's compositor) for one test, run as the throwaway user on a session
// bus of its own that this process reaches too; its remote-desktop session posts "physical"
// input, as GNOME's own remote-desktop service does.
class MutterSession {
  public:
    ~MutterSession();

    // Starts the bus and mutter, and waits, bounded, for the Wayland socket and the
    // remote-desktop service.
    bool start(QString* error);
    // Ends what start started, by process id, with a bounded wait.
    void stop();

    QString waylandSocket() const;
    QProcessEnvironment clientEnvironment() const;

    // A remote-desktop session, started: the "physical" devices.
    bool startInput(QString* error);
    bool key(quint32 evdev, bool pressed);
    bool button(qint32 evdev, bool pressed);
    bool motion(double dx, double dy);
    bool wheel(quint32 axis, qint32 steps);

  private:
    bool call(const QString& method, const QList<QVariant>& arguments);

    QTemporaryDir dir_{QStringLiteral("/tmp/tw-mutter-XXXXXX")};
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> mutter_;
    qint64 mutterPid_ = 0;
    QString busName_;
    QString inputSession_;
};
