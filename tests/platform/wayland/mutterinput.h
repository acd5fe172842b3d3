#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

// A remote-desktop session of mutter, started: the "physical" keyboard and mouse of a test, as
// GNOME's own remote-desktop service posts them. Mutter ends the session with the connection
// that made it, so the connection stays open while the session is used.
class MutterInput {
  public:
    explicit MutterInput(QDBusConnection bus) : bus_(std::move(bus)) {}
    ~MutterInput() { stop(); }
    MutterInput(const MutterInput&) = delete;
    MutterInput& operator=(const MutterInput&) = delete;

    bool start(QString* error);
    void stop();
    // Mutter makes the session's devices at their first event: until then its seat has no
    // keyboard and no pointer, as a machine with none plugged in. A pixel of motion and a
    // shift tap bring both.
    bool makeDevices();

    bool key(quint32 evdev, bool pressed);
    bool button(qint32 evdev, bool pressed);
    bool motion(double dx, double dy);
    bool wheel(quint32 axis, qint32 steps);
    // The command lines of the Wayland test client ("key 30 1", "button 272 0", "rel 40 30",
    // "wheel 0 1"), posted here instead.
    bool post(const QString& command);

  private:
    bool call(const QString& method, const QList<QVariant>& arguments);

    QDBusConnection bus_;
    QString session_;
};
