#include "capturefixture.h"

#include "core/message.h"

#include <QStringList>

using namespace tw;

bool CaptureFixture::start(const QProcessEnvironment& env, int windows,
                           const std::function<std::unique_ptr<WaylandEventServices>()>& open,
                           const QString& firstCommand) {
    client = std::make_unique<WaylandClientProcess>();
    if (!client->start(env, windows) || (!firstCommand.isEmpty() && !client->send(firstCommand)))
        return false;
    services = open();
    if (!services)
        return false;
    capture = std::make_unique<InputCapture>(*services);
    capture->setHotkeys(defaultHotkeys());
    capture->onMessage = [this](const Message& m) { messages.push_back(m); };
    capture->onHotkey = [this](HotkeyKind kind) { hotkeys.push_back(kind); };
    messages.clear();
    hotkeys.clear();
    return capture->start();
}

void CaptureFixture::reset() {
    capture.reset();
    services.reset();
    client.reset();
}

QString CaptureFixture::describe(const std::vector<Message>& messages) {
    QStringList out;
    for (const Message& m : messages)
        out << QString::fromUtf8(MessageCodec::encode(m).value_or(QByteArray()));
    return out.join(u'\n');
}
