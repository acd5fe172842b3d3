#pragma once

#include "waylandclientprocess.h"

#include "core/message.h"
#include "input/inputcapture.h"
#include "platform/wayland/waylandeventservices.h"

#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

using Messages = std::vector<tw::Message>;
Q_DECLARE_METATYPE(Messages)

// Remote mode's reading side on a compositor: the test client's windows under the capture
// window, the event services, and the capture rules with the messages and shortcuts they
// report.
class CaptureFixture {
  public:
    // The client's windows first, so that the capture window opens over them; then the
    // services and the capture with the default shortcuts.
    bool start(const QProcessEnvironment& env, int windows,
               const std::function<std::unique_ptr<tw::WaylandEventServices>()>& open,
               const QString& firstCommand = {});
    // Ends the capture, the services and the client, in that order.
    void reset();

    // Messages as their JSON, one a line, for failure texts.
    static QString describe(const std::vector<tw::Message>& messages);

    std::unique_ptr<WaylandClientProcess> client;
    std::unique_ptr<tw::WaylandEventServices> services;
    std::unique_ptr<tw::InputCapture> capture;
    std::vector<tw::Message> messages;
    std::vector<tw::HotkeyKind> hotkeys;
};
