// avahiprobe: a small program for the test hosts. It advertises and/or browses with
// AvahiDiscovery and writes what happens as one JSON object per line on stdout.
//
//   avahiprobe [--type T] [--advertise NAME --id ID] [--browse] [--all-protocols]
//              [--connect-id ID [--connect-ipv6]]
//
// --advertise also serves TCP on the advertised port and greets each connection with
// "hello ID". --connect-id connects once to the first result whose TXT "id" is ID and reports the
// greeting (--connect-ipv6: the first IPv6 one). --all-protocols reports IPv6 results beside IPv4
// ones instead of preferring IPv4. Commands on stdin: "cancel" withdraws the advertisement; "quit"
// or end of input ends.
#include "platform/avahi/avahidiscovery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Compact JSON has no line break inside it, so the newline added here is the only one and a reader
// can split stdout by lines. The flush is needed when stdout is a pipe: stdio would otherwise hold
// lines back until its buffer fills or the program ends.
void emitLine(const QJsonObject& o) {
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// A template because ServiceAdvertiser::State and ServiceBrowser::State are separate types with
// the same enumerator names. There is no default label, so the compiler can warn when a new state
// is left out; such a value would come out as an empty string.
template <typename S> QString stateText(S state) {
    switch (state) {
    case S::setup:
        return QStringLiteral("setup");
    case S::ready:
        return QStringLiteral("ready");
    case S::waiting:
        return QStringLiteral("waiting");
    case S::failed:
        return QStringLiteral("failed");
    case S::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

// The "error" key is present only when there is an error, so a reader tests for the key and not
// for an empty text.
QJsonObject stateLine(const QString& who, const QString& state,
                      const std::optional<tw::NetError>& error) {
    QJsonObject o{{QStringLiteral("event"), who}, {QStringLiteral("state"), state}};
    if (error)
        o.insert(QStringLiteral("error"), error->description);
    return o;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addOptions({
        {QStringLiteral("type"), QStringLiteral("service type"), QStringLiteral("type"),
         QStringLiteral("_twtest._tcp")},
        {QStringLiteral("advertise"), QStringLiteral("instance name to advertise"),
         QStringLiteral("name")},
        {QStringLiteral("id"), QStringLiteral("TXT id of the advertisement"), QStringLiteral("id")},
        {QStringLiteral("browse"), QStringLiteral("browse the type")},
        {QStringLiteral("connect-id"), QStringLiteral("connect to the result with this TXT id"),
         QStringLiteral("id")},
        {QStringLiteral("connect-ipv6"), QStringLiteral("connect over IPv6 only")},
        {QStringLiteral("all-protocols"), QStringLiteral("report IPv6 results too")},
    });
    // process() ends the program itself on an unknown option or a missing value, so the code below
    // works with options that parsed.
    cli.process(app);
    const QString type = cli.value(QStringLiteral("type"));
    const QString id = cli.value(QStringLiteral("id"));

    // The flag is negated: without --all-protocols the option is true, which is the mode that
    // prefers IPv4. The discovery is declared before the advertiser and browser it makes, so it is
    // destroyed after them.
    tw::AvahiDiscovery discovery(
        tw::AvahiDiscovery::Options{!cli.isSet(QStringLiteral("all-protocols"))});
    const bool connectIPv6 = cli.isSet(QStringLiteral("connect-ipv6"));
    QTcpServer server;
    std::unique_ptr<tw::ServiceAdvertiser> advertiser;
    std::unique_ptr<tw::ServiceBrowser> browser;

    if (cli.isSet(QStringLiteral("advertise"))) {
        // Port 0 lets the system choose a free port. The number is known only after listen(), so
        // this has to come before the advertiser, which publishes serverPort().
        if (!server.listen(QHostAddress::Any, 0))
            return 2;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, id] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied until it returns null.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                s->write(QStringLiteral("hello %1\n").arg(id).toUtf8());
                // disconnectFromHost() closes only after pending bytes are written, so the
                // greeting still goes out. The socket is then deleted through deleteLater because
                // its own signal is still running at that point.
                s->disconnectFromHost();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Written before the advertiser starts, so a reader knows the port before it sees any
        // advertiser state.
        emitLine({{QStringLiteral("event"), QStringLiteral("serving")},
                  {QStringLiteral("port"), server.serverPort()}});
        advertiser = discovery.advertiser(cli.value(QStringLiteral("advertise")), type,
                                          server.serverPort(), {{QStringLiteral("id"), id}});
        // The handler gets a plain pointer because the unique_ptr cannot be copied into it; the
        // object stays in place until main returns. name() is read afresh for each state, so the
        // line shows the name in use then and not the one asked for.
        tw::ServiceAdvertiser* adv = advertiser.get();
        advertiser->setStateHandler(
            [adv](tw::ServiceAdvertiser::State s, const std::optional<tw::NetError>& e) {
                QJsonObject o = stateLine(QStringLiteral("advertiser"), stateText(s), e);
                o.insert(QStringLiteral("name"), adv->name());
                emitLine(o);
            });
        // Started last, with the handler already set, so the first state is not missed.
        advertiser->start();
    }

    const QString connectId = cli.value(QStringLiteral("connect-id"));
    // Set once and never cleared, so there is one connection attempt in the whole run, even if it
    // fails. The matching is done in the results handler, so --connect-id has no effect without
    // --browse.
    bool connecting = false;
    if (cli.isSet(QStringLiteral("browse"))) {
        browser = discovery.browser(type);
        browser->setStateHandler(
            [](tw::ServiceBrowser::State s, const std::optional<tw::NetError>& e) {
                emitLine(stateLine(QStringLiteral("browser"), stateText(s), e));
            });
        browser->setResultsHandler([&connecting, connectId, connectIPv6,
                                    &app](const QList<tw::BrowseResult>& results) {
            // The list is built anew from the results of each call, so a line shows the whole set
            // passed in and not the difference from the line before.
            QJsonArray list;
            for (const tw::BrowseResult& r : results) {
                QJsonObject txt;
                // A result without TXT and one with an empty TXT both come out as an empty object.
                if (r.txt) {
                    for (auto it = r.txt->constBegin(); it != r.txt->constEnd(); ++it)
                        txt.insert(it.key(), it.value());
                }
                list.append(QJsonObject{{QStringLiteral("name"), r.endpoint.name},
                                        {QStringLiteral("type"), r.endpoint.type},
                                        {QStringLiteral("host"), r.endpoint.host},
                                        {QStringLiteral("port"), r.endpoint.port},
                                        {QStringLiteral("interface"), r.endpoint.interfaceIndex},
                                        {QStringLiteral("txt"), txt}});
                const bool ipv6 = r.endpoint.host.contains(QLatin1Char(':'));
                // The address family must match exactly. Without --connect-ipv6 an IPv6 result is
                // passed over even if its id fits, and with it an IPv4 one is.
                if (!connecting && !connectId.isEmpty() && r.txt &&
                    r.txt->value(QStringLiteral("id")) == connectId && ipv6 == connectIPv6) {
                    // Set before the socket is made, so neither a later entry of this list nor a
                    // later report starts a second connection.
                    connecting = true;
                    auto* socket = new QTcpSocket(&app);
                    // Copied because r refers into the results list, which may be gone when the
                    // socket's signals arrive.
                    const QString host = r.endpoint.host;
                    QObject::connect(
                        socket, &QTcpSocket::readyRead, socket, [socket, connectId, host] {
                            // TCP may deliver the greeting in pieces. After "hel" there is no full
                            // line and the handler returns; once "lo A\n" has come too, the reply
                            // is reported as "hello A".
                            if (!socket->canReadLine())
                                return;
                            emitLine({{QStringLiteral("event"), QStringLiteral("connected")},
                                      {QStringLiteral("id"), connectId},
                                      {QStringLiteral("host"), host},
                                      {QStringLiteral("reply"),
                                       QString::fromUtf8(socket->readLine()).trimmed()}});
                            socket->deleteLater();
                        });
                    // A failure uses the same event name, "connected", with "error" in place of
                    // "reply", so a reader must look at which key is there.
                    QObject::connect(
                        socket, &QTcpSocket::errorOccurred, socket, [socket, connectId, host] {
                            emitLine({{QStringLiteral("event"), QStringLiteral("connected")},
                                      {QStringLiteral("id"), connectId},
                                      {QStringLiteral("host"), host},
                                      {QStringLiteral("error"), socket->errorString()}});
                        });
                    // A numeric address (with its %scope when link-local) is used as it is.
                    socket->connectToHost(QHostAddress(r.endpoint.host), r.endpoint.port);
                }
            }
            emitLine({{QStringLiteral("event"), QStringLiteral("results")},
                      {QStringLiteral("results"), list}});
        });
        browser->start();
    }

    // Stdin is watched from the event loop, since a blocking read would hold up the discovery and
    // socket events.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        // Read directly and not through stdio, whose buffer could keep commands that the notifier
        // would not signal again.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // Zero is end of input and a negative value an error. The notifier is switched off because
        // a closed stdin stays readable and would fire over and over.
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        // A read need not match a line. "can" followed by "cel\nquit\n" leaves "can" pending the
        // first time and then runs cancel and quit; an unfinished tail waits for the next read.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(nl).trimmed();
            pending.remove(0, nl + 1);
            // Without an advertiser "cancel" matches neither branch and is ignored, as is an
            // unknown command.
            if (command == "cancel" && advertiser)
                advertiser->cancel();
            else if (command == "quit")
                app.quit();
        }
    });
    return app.exec();
}
