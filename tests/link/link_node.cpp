// One side of a live peer link, for the two-test-host run: avahi-daemon discovery, TLS-PSK,
// the rtnetlink path monitor and the logind wake monitor, all real.
//
//   link_node ID NAME PEERID PEERNAME KEYBASE64
//
// Prints one line per event, as it happens:
//   PID <pid>                          first, for a look at its descriptors and memory
//   STATE <unpaired|searching|connecting|connected>
//   HELLO <name>                       a hello from the peer
//   ENDPOINT <name>\t<host>\t<port>    the service the link now takes as the peer's (or "ENDPOINT
//   -") SERVICE <name>\t<host>\t<id>       every service of the session type seen on the network
// Runs until its standard input ends or the time bound passes (exit 3); 2 on bad use.

#include "link/peerlink.h"

#include "core/clock.h"
#include "core/transport.h"
#include "platform/avahi/avahidiscovery.h"
#include "platform/net/tlsnetwork.h"
#include "platform/session/logindwakemonitor.h"
#include "platform/session/netlinkpathmonitor.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace tw;

namespace {

constexpr int timeBoundMs = 150000;

void print(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString stateText(PeerLink::State state) {
    switch (state) {
    case PeerLink::State::unpaired:
        return QStringLiteral("unpaired");
    case PeerLink::State::searching:
        return QStringLiteral("searching");
    case PeerLink::State::connecting:
        return QStringLiteral("connecting");
    case PeerLink::State::connected:
        return QStringLiteral("connected");
    }
    return QString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5) {
        std::fputs("usage: link_node ID NAME PEERID PEERNAME KEYBASE64\n", stderr);
        return 2;
    }
    const auto key =
        QByteArray::fromBase64Encoding(args[4].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 32) {
        std::fputs("link_node: the key must be 32 bytes in Base64\n", stderr);
        return 2;
    }

    TlsNetwork network;
    AvahiDiscovery discovery;
    NetlinkPathMonitor pathMonitor;
    LogindWakeMonitor wakeMonitor;
    SteadyClock clock;
    PeerLink link(DeviceIdentity{args[0], args[1]}, network, discovery, pathMonitor, wakeMonitor,
                  clock);
    link.onStateChanged = [](PeerLink::State state) {
        print(QStringLiteral("STATE ") + stateText(state));
    };
    link.onMessage = [](const Message& message) {
        if (const auto* hello = std::get_if<msg::Hello>(&message))
            print(QStringLiteral("HELLO ") + hello->name);
    };

    // What the link takes as the peer's service, whenever that changes.
    std::optional<Endpoint> shown;
    bool shownOnce = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto& now = link.peerEndpoint();
        if (shownOnce && now == shown)
            return;
        shownOnce = true;
        shown = now;
        print(now ? QStringLiteral("ENDPOINT ") + now->name + QLatin1Char('\t') + now->host +
                        QLatin1Char('\t') + QString::number(now->port)
                  : QStringLiteral("ENDPOINT -"));
    });
    watch.start(50);

    // Everything on the network, this device's own service included.
    std::unique_ptr<ServiceBrowser> browser = discovery.browser(Transport::serviceType);
    browser->setResultsHandler([](const QList<BrowseResult>& results) {
        for (const BrowseResult& result : results) {
            print(QStringLiteral("SERVICE ") + result.endpoint.name + QLatin1Char('\t') +
                  result.endpoint.host + QLatin1Char('\t') +
                  (result.txt ? result.txt->value(QStringLiteral("id")) : QStringLiteral("-")));
        }
    });
    browser->start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.exit(0);
    });
    QTimer::singleShot(timeBoundMs, &app, [&app] {
        print(QStringLiteral("FAIL time bound"));
        app.exit(3);
    });

    print(QStringLiteral("PID ") + QString::number(QCoreApplication::applicationPid()));
    link.setPeer(PairedPeer{args[2], args[3], key.decoded});
    return app.exec();
}
