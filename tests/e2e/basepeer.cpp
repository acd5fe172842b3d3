// A peer that speaks only the fifteen cases, for the two-host tests: it takes the session link
// with the stored key, greets with hello, keeps the link alive with pings and announces no
// extension. Each case it receives is printed on a line of its own.
//
//   e2e_basepeer KEY_BASE64 NAME [DIAL_ADDRESS]   listens on the link port; dials too if given
//
// Ends after two minutes.

#include "core/channel.h"
#include "core/message.h"
#include "core/transport.h"
#include "platform/net/tlsnetwork.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace tw;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QByteArray key = QByteArray::fromBase64(args.at(1).toLatin1());
    const QString name = args.at(2);
    const TransportParameters parameters = Transport::sessionParameters(key);
    TlsNetwork network;
    std::vector<std::shared_ptr<Channel>> channels;
    const auto adopt = [&](std::unique_ptr<Connection> connection) {
        std::shared_ptr<Channel> channel = Channel::create(std::move(connection));
        Channel* raw = channel.get();
        channel->onReady = [raw, &name] {
            raw->send(msg::Hello{name});
            std::puts("ready");
            std::fflush(stdout);
        };
        channel->onMessage = [](const Message& message) {
            std::puts(MessageCodec::caseKey(message));
            std::fflush(stdout);
        };
        channel->start();
        channels.push_back(std::move(channel));
    };
    NetError error;
    std::unique_ptr<Listener> listener = network.listenerOn(parameters, 61741, &error);
    if (!listener)
        return 1;
    listener->setNewConnectionHandler(adopt);
    listener->start();
    if (args.size() > 3) {
        QTimer* dial = new QTimer(&app);
        QObject::connect(dial, &QTimer::timeout, [&] {
            for (const auto& c : channels) {
                if (!c->isClosed())
                    return;
            }
            adopt(network.connection(Endpoint{{}, {}, args.at(3), 61741, -1}, parameters));
        });
        dial->start(1500);
    }
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] {
        for (const auto& c : channels) {
            if (!c->isClosed())
                c->send(msg::Ping{});
        }
    });
    ping.start(1000);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}
