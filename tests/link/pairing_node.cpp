// One side of a real pairing, for the two-test-host run: avahi-daemon discovery and TLS-PSK.
//
//   pairing_node host ID NAME              prints "CODE <code>", "PORT <port>", "PID <pid>",
//                                          then "PEER <id>\t<name>\t<key>"
//   pairing_node join ID NAME CODE HOSTID  joins the listed host with that id, prints the same
//
// The key is printed in Base64. Exits 0 once paired, 1 on a pairing failure, 2 on bad use,
// 3 when nothing happened within the time bound.

#include "link/pairinghost.h"
#include "link/pairingjoiner.h"

#include "platform/avahi/avahidiscovery.h"
#include "platform/net/tlsnetwork.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace tw;

namespace {

constexpr int timeBoundMs = 40000;

void print(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printPeer(const PairedPeer& peer) {
    print(QStringLiteral("PEER ") + peer.id + QLatin1Char('\t') + peer.name + QLatin1Char('\t') +
          QString::fromLatin1(peer.key.toBase64()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool hosting = args.size() == 3 && args[0] == QStringLiteral("host");
    const bool joining = args.size() == 5 && args[0] == QStringLiteral("join");
    if (!hosting && !joining) {
        std::fputs("usage: pairing_node host ID NAME | join ID NAME CODE HOSTID\n", stderr);
        return 2;
    }
    const DeviceIdentity identity{args[1], args[2]};

    TlsNetwork network;
    AvahiDiscovery discovery;
    QTimer::singleShot(timeBoundMs, &app, [&app] {
        print(QStringLiteral("FAIL time bound"));
        app.exit(3);
    });

    std::unique_ptr<PairingHost> host;
    std::unique_ptr<PairingJoiner> joiner;
    if (hosting) {
        host = std::make_unique<PairingHost>(identity, network, discovery);
        host->onPaired = [&app](const PairedPeer& peer) {
            printPeer(peer);
            // Stay until the host has closed its leftovers: leaving at once could drop the
            // pairAccept still on its way out.
            QTimer::singleShot(PairingHost::closeDelayMs + 500, &app, [&app] { app.exit(0); });
        };
        host->onExpired = [&app] {
            print(QStringLiteral("FAIL expired"));
            app.exit(1);
        };
        host->onWithdrawn = [&app] {
            print(QStringLiteral("FAIL withdrawn"));
            app.exit(1);
        };
        if (const auto error = host->start()) {
            print(QStringLiteral("FAIL start ") + error->description);
            return 1;
        }
        print(QStringLiteral("CODE ") + host->code());
        print(QStringLiteral("PORT ") + QString::number(host->port()));
        print(QStringLiteral("PID ") + QString::number(QCoreApplication::applicationPid()));
    } else {
        const QString code = args[3];
        const QString hostId = args[4];
        joiner = std::make_unique<PairingJoiner>(identity, network, discovery);
        // Held by the handler: it runs in app.exec(), after this block has ended.
        joiner->onHostsChanged = [&app, &joiner, code, hostId,
                                  joined = false](const QList<PairingJoiner::Host>& hosts) mutable {
            if (joined)
                return;
            for (const auto& candidate : hosts) {
                if (candidate.id != hostId)
                    continue;
                joined = true;
                print(QStringLiteral("JOIN ") + candidate.name + QLatin1Char(' ') +
                      candidate.endpoint.host + QLatin1Char(':') +
                      QString::number(candidate.endpoint.port));
                joiner->join(candidate, code, [&app](const PairingJoiner::Result& result) {
                    if (const auto* peer = std::get_if<PairedPeer>(&result)) {
                        printPeer(*peer);
                        app.exit(0);
                        return;
                    }
                    print(QStringLiteral("FAIL join error ") +
                          QString::number(
                              static_cast<int>(std::get<PairingJoiner::PairingError>(result))));
                    app.exit(1);
                });
                return;
            }
        };
        joiner->startBrowsing();
    }
    return app.exec();
}
