#pragma once

#include "mutterinput.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A headless mutter (GNOME's compositor) for one test, run as the throwaway user on a session
// bus of its own that this process reaches too; its remote-desktop session posts "physical"
// input, as GNOME's own remote-desktop service does. With PipeWire beside it, screen casts can
// be recorded, which absolute motion through the remote-desktop session is measured against.
class MutterSession {
  public:
    ~MutterSession();

    // Starts the bus (and PipeWire) and mutter with a virtual monitor of each size
    // ("1920x1080"; one of 1280x800 when none is named), and waits, bounded, for the Wayland
    // socket and the remote-desktop service.
    bool start(QString* error, const QStringList& monitors = {}, bool withPipeWire = false);
    // Ends what start started, by process id, with a bounded wait.
    void stop();
    bool startPipeWire(QString* error);
    void stopPipeWire();
    void stopMutter();

    QString waylandSocket() const;
    QString busAddress() const;
    // A connection of this test to the session's bus, under a name of its own.
    QDBusConnection bus(const QString& name) const;
    QProcessEnvironment clientEnvironment() const;

    // A remote-desktop session, started: the "physical" devices.
    bool startInput(QString* error);
    bool makeDevices();
    bool key(quint32 evdev, bool pressed);
    bool button(qint32 evdev, bool pressed);
    bool motion(double dx, double dy);
    bool wheel(quint32 axis, qint32 steps);
    bool post(const QString& command);

  private:
    QTemporaryDir dir_{QStringLiteral("/tmp/tw-mutter-XXXXXX")};
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> mutter_;
    qint64 mutterPid_ = 0;
    std::unique_ptr<QProcess> pipeWire_;
    qint64 pipeWirePid_ = 0;
    QString busName_;
    std::unique_ptr<MutterInput> input_;
};
