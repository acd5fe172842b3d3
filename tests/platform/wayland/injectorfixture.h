#pragma once

#include "waylandclientprocess.h"

#include "core/clock.h"
#include "core/message.h"
#include "input/inputinjector.h"
#include "platform/wayland/waylandeventservices.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(tw::Point)

// The event services under test on a compositor, the test client's windows there, and an
// injector posting the peer's messages through the services: what each check of posted input
// needs, whichever compositor takes it.
class InjectorFixture {
  public:
    // Gives the main output's window the keyboard focus; compositors differ in how.
    using Focus = std::function<bool(tw::WaylandEventServices&, WaylandClientProcess&)>;

    // Takes the opened services, starts the client with this environment, focuses (when a
    // focus is given) and marks the client's lines; false with the reason kept in error().
    bool start(std::unique_ptr<tw::WaylandEventServices> services, const QProcessEnvironment& env,
               const Focus& focus);
    const char* error() const { return error_.constData(); }

    tw::WaylandEventServices& services() { return *services_; }
    WaylandClientProcess& client() { return client_; }
    tw::InputInjector& injector() { return *injector_; }

    // The client's lines since the mark, for failure texts.
    QByteArray seen() const;
    // A position as the client reports it ("960.00 540.00").
    static QString at(tw::Point p);

    // The cases every compositor shares, with their columns; a test adds its own rows after.
    // Flags: "flags", "expected". Buttons: "button", "evdev". Clamping, over a 1920x1080
    // output with a 1440x900 one at its right: "start", "delta", "expected".
    static void modifierRows();
    static void buttonRows();
    static void clampRows();

    // The common checks. Each one fails the running test function itself; a caller that goes
    // on afterwards returns when QTest::currentTestFailed().
    void keyTypes(std::uint16_t code, quint64 flags, const QString& expected);
    void flagsReachClient(quint64 flags, const QString& expected);
    void buttonReachesClient(qint64 button, int evdev);
    void scrollReachesClient(const tw::ScrollData& data, const QStringList& expected);
    void moveClamped(tw::Point delta, tw::Point expected);
    void releaseAllLeavesNothingHeld();

    static constexpr int waitMs = 5000;

  private:
    QByteArray error_;
    tw::SteadyClock clock_;
    std::unique_ptr<tw::WaylandEventServices> services_;
    WaylandClientProcess client_;
    std::unique_ptr<tw::InputInjector> injector_;
};
