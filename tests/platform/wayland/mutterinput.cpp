#include "mutterinput.h"

#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QString remoteDesktop = u"org.gnome.Mutter.RemoteDesktop"_s;
const QString sessionInterface = u"org.gnome.Mutter.RemoteDesktop.Session"_s;

} // namespace

bool MutterInput::start(QString* error) {
    QDBusInterface manager(remoteDesktop, u"/org/gnome/Mutter/RemoteDesktop"_s, remoteDesktop,
                           bus_);
    const QDBusReply<QDBusObjectPath> path = manager.call(u"CreateSession"_s);
    if (!path.isValid()) {
        *error = path.error().message();
        return false;
    }
    session_ = path.value().path();
    if (!call(u"Start"_s, {})) {
        *error = u"the remote-desktop session did not start"_s;
        session_.clear();
        return false;
    }
    return true;
}

void MutterInput::stop() {
    if (session_.isEmpty())
        return;
    call(u"Stop"_s, {});
    session_.clear();
}

bool MutterInput::makeDevices() {
    return motion(1, 1) && key(42, true) && key(42, false);
}

bool MutterInput::call(const QString& method, const QList<QVariant>& arguments) {
    if (session_.isEmpty())
        return false;
    QDBusInterface session(remoteDesktop, session_, sessionInterface, bus_);
    const QDBusMessage reply = session.callWithArgumentList(QDBus::Block, method, arguments);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool MutterInput::key(quint32 evdev, bool pressed) {
    return call(u"NotifyKeyboardKeycode"_s, {evdev, pressed});
}

bool MutterInput::button(qint32 evdev, bool pressed) {
    return call(u"NotifyPointerButton"_s, {evdev, pressed});
}

bool MutterInput::motion(double dx, double dy) {
    return call(u"NotifyPointerMotionRelative"_s, {dx, dy});
}

bool MutterInput::wheel(quint32 axis, qint32 steps) {
    return call(u"NotifyPointerAxisDiscrete"_s, {axis, steps});
}

bool MutterInput::post(const QString& command) {
    const QStringList w = command.split(u' ');
    if (w.size() != 3)
        return false;
    if (w[0] == u"key")
        return key(w[1].toUInt(), w[2] == u"1");
    if (w[0] == u"button")
        return button(w[1].toInt(), w[2] == u"1");
    if (w[0] == u"rel")
        return motion(w[1].toDouble(), w[2].toDouble());
    if (w[0] == u"wheel")
        return wheel(w[1].toUInt(), w[2].toInt());
    return false;
}
