// Time of one TLS-PSK handshake over loopback, from the client's start to both sides ready: what
// the listener's handshake deadline is chosen against. Client and server share one event loop,
// as the program's own connections do.
//
//   handshake_bench [handshakes=1000]
#include "core/transport.h"
#include "platform/net/tlsnetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tw;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number becomes 0 in atoi and is raised to one handshake, so ms is not empty
    // when it is read below.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const auto parameters = Transport::sessionParameters(QByteArray(32, '\x42'));
    TlsNetwork network(QHostAddress(QHostAddress::LocalHost));
    NetError error;
    auto listener = network.listener(parameters, &error);
    if (!listener) {
        std::fprintf(stderr, "handshake_bench: %s\n", qPrintable(error.description));
        return 1;
    }
    std::unique_ptr<Connection> serverSide;
    bool serverReady = false;
    // Runs for each accepted connection. The state handler is set before start(), so the ready
    // state cannot be missed, and serverSide keeps the connection alive for the round.
    listener->setNewConnectionHandler([&](std::unique_ptr<Connection> connection) {
        serverSide = std::move(connection);
        serverSide->setStateHandler([&](Connection::State state, const std::optional<NetError>&) {
            if (state == Connection::State::ready)
                serverReady = true;
        });
        serverSide->start();
    });
    listener->start();

    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Shared with the handler above, which outlives a round, so it must be cleared before the
        // next client starts.
        serverReady = false;
        bool clientReady = false;
        bool failed = false;
        auto client =
            network.connection(Endpoint{QStringLiteral("bench"), Transport::serviceType,
                                        QStringLiteral("127.0.0.1"), listener->port(), -1},
                               parameters);
        QEventLoop loop;
        client->setStateHandler([&](Connection::State state, const std::optional<NetError>&) {
            if (state == Connection::State::ready)
                clientReady = true;
            if (state == Connection::State::failed)
                failed = true;
        });
        QTimer poll;
        // The two ready flags are set by separate handlers in either order. A zero-interval timer
        // checks them on each pass of the loop and ends the round when both are set or the client
        // failed.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if ((clientReady && serverReady) || failed)
                loop.quit();
        });
        QElapsedTimer clock;
        // Creating the client lies outside the measured time.
        clock.start();
        client->start();
        poll.start(0);
        loop.exec();
        if (failed) {
            std::fprintf(stderr, "handshake_bench: a handshake failed\n");
            return 1;
        }
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        // Both ends are cancelled and released before the next round, so handshakes do not
        // overlap.
        client->cancel();
        serverSide->cancel();
        client.reset();
        serverSide.reset();
    }
    std::sort(ms.begin(), ms.end());
    // With 1000 samples, q = 0.5 takes element 500 and q = 0.99 element 990. The min keeps q = 1
    // inside the vector.
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("handshakes %d: min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", count,
                ms.front(), at(0.5), at(0.99), ms.back());
    return 0;
}
