// Which event services a session gets, and the keyboard layout read from sway.
#include "platform/wayland/waylandkeyboardlayout.h"
#include "platform/wayland/waylandsession.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

using namespace tw;
using namespace Qt::StringLiterals;

// Runs table-driven tests of the session check and of the keyboard layout lookup, where a slot
// ending in _data supplies the rows and the slot of the same name fetches one row per run. The
// environment rows build a process environment from strings, and the sway rows hand JSON straight
// to the parser. The IPC rows go through a real local socket: the test plays the server on its own
// event loop while the blocking lookup runs in a second thread, so both sides must make progress
// at once.
class TstWaylandSession : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void isWayland_environment_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("session type wayland") << QStringList{u"XDG_SESSION_TYPE=wayland"_s} << true;
        QTest::newRow("wayland display only")
            << QStringList{u"WAYLAND_DISPLAY=wayland-0"_s} << true;
        QTest::newRow("x11 session with Xwayland display")
            << QStringList{u"XDG_SESSION_TYPE=x11"_s, u"DISPLAY=:0"_s} << false;
        QTest::newRow("wayland session with Xwayland display")
            << QStringList{u"XDG_SESSION_TYPE=wayland"_s, u"DISPLAY=:0"_s,
                           u"WAYLAND_DISPLAY=wayland-1"_s}
            << true;
        QTest::newRow("tty session") << QStringList{u"XDG_SESSION_TYPE=tty"_s} << false;
        // A variable that is set but empty has to count as absent, so this row expects the same
        // answer as one without it.
        QTest::newRow("empty wayland display")
            << QStringList{u"WAYLAND_DISPLAY="_s, u"DISPLAY=:1"_s} << false;
        QTest::newRow("nothing") << QStringList{} << false;
    }
    void isWayland_environment() {
        QFETCH(QStringList, variables);
        QFETCH(bool, wayland);
        // Starts out empty instead of copying the environment of the test run, so a desktop
        // session around the test can't change a result.
        QProcessEnvironment env;
        for (const QString& v : variables)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        QCOMPARE(WaylandSession::isWayland(env), wayland);
    }

    void fromSwayInputs_answers_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QByteArray>("variant");
        QTest::addColumn<uint>("group");
        QTest::newRow("us") << QByteArray(R"j([{"type":"keyboard","vendor":1,"product":2,
            "xkb_layout_names":["English (US)"],"xkb_active_layout_index":0}])j")
                            << true << QByteArray("us") << QByteArray() << 0u;
        // The pointer entry comes first, so the parser has to pass over it. The group counts from
        // zero within the layout list: index 1 of "us,fr" is "fr".
        QTest::newRow("us and french, french active")
            << QByteArray(R"j([{"type":"pointer","vendor":3,"product":4},
                {"type":"keyboard","vendor":1,"product":2,
                 "xkb_layout_names":["English (US)","French"],"xkb_active_layout_index":1}])j")
            << true << QByteArray("us,fr") << QByteArray() << 1u;
        QTest::newRow("variant") << QByteArray(R"j([{"type":"keyboard","vendor":1,"product":2,
            "xkb_layout_names":["German (no dead keys)"],"xkb_active_layout_index":0}])j")
                                 << true << QByteArray("de") << QByteArray("nodeadkeys") << 0u;
        // Vendor 0 with product 0 is what tells this keyboard from the real ones in the other
        // rows. Its layout must not be taken, although "French" is a description that resolves
        // elsewhere.
        QTest::newRow("only another program's virtual keyboard")
            << QByteArray(R"j([{"type":"keyboard","vendor":0,"product":0,
                "xkb_layout_names":["French"],"xkb_active_layout_index":0}])j")
            << false << QByteArray() << QByteArray() << 0u;
        // A description that can't be resolved must give no result, not a default layout.
        QTest::newRow("unknown description")
            << QByteArray(R"j([{"type":"keyboard","vendor":1,"product":2,
                "xkb_layout_names":["Klingon"],"xkb_active_layout_index":0}])j")
            << false << QByteArray() << QByteArray() << 0u;
        QTest::newRow("no keyboards")
            << QByteArray("[]") << false << QByteArray() << QByteArray() << 0u;
        QTest::newRow("garbage") << QByteArray("{\"type\":") << false << QByteArray()
                                 << QByteArray() << 0u;
    }
    void fromSwayInputs_answers() {
        QFETCH(QByteArray, json);
        QFETCH(bool, found);
        QFETCH(QByteArray, layout);
        QFETCH(QByteArray, variant);
        QFETCH(uint, group);
        const auto result = WaylandKeyboardLayout::fromSwayInputs(
            json, WaylandKeyboardLayout::defaultRegistryPath());
        QCOMPARE(result.has_value(), found);
        // Rows that expect no layout end here, since the fields below can't be read from an empty
        // optional.
        if (!result)
            return;
        QCOMPARE(result->layout, layout);
        QCOMPARE(result->variant, variant);
        QCOMPARE(result->group, group);
    }

    // sway's IPC as a local socket that answers get_inputs (type 100) with this reply, sent
    // in two pieces so that the reader has to gather it.
    void userLayout_swayIpc_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("layout");
        const QByteArray french =
            R"j([{"type":"keyboard","vendor":1,"product":2,"xkb_layout_names":["French"],"xkb_active_layout_index":0}])j";
        QTest::newRow("french keyboard") << ipcReply(french) << QByteArray("fr");
        QTest::newRow("no keyboard") << ipcReply("[]") << QByteArray();
        // Twenty bytes are the 14-byte header and 6 bytes of JSON, so the header announces more
        // than ever arrives.
        QTest::newRow("cut short") << ipcReply(french).left(20) << QByteArray();
        QTest::newRow("not sway") << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n") << QByteArray();
        // With an empty reply the server never writes, so the lookup has to give up by itself
        // within the test's 5 seconds.
        QTest::newRow("silent") << QByteArray() << QByteArray();
    }
    void userLayout_swayIpc() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, layout);
        QTemporaryDir dir;
        QLocalServer server;
        QVERIFY(server.listen(dir.filePath(u"sway-ipc.sock"_s)));
        QByteArray request;
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            QLocalSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, [&, socket] {
                request += socket->readAll();
                // A full header is 6 bytes of magic, 4 of length and 4 of type. A readyRead may
                // bring less, so the request is gathered until 14 bytes are there.
                if (request.size() < 14 || reply.isEmpty())
                    return;
                // The cut at 10 falls inside the header, after the length and before the type. The
                // flush sends this piece before the next one is queued.
                socket->write(reply.left(10));
                socket->flush();
                socket->write(reply.mid(10));
                socket->flush();
            });
        });
        QProcessEnvironment env;
        env.insert(u"SWAYSOCK"_s, server.fullServerName());
        // The client blocks; the server answers from a thread of its own event loop.
        std::optional<KeyboardLayout> result;
        QThread* thread = QThread::create([&] { result = WaylandKeyboardLayout::userLayout(env); });
        thread->start();
        // Waits by running the event loop, which delivers the server's signals. A plain thread
        // wait here would leave the client without its answer.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 5000);
        delete thread;
        // The rows without a usable reply need a value too: there the failure shows as an empty
        // layout, not as a missing result.
        QVERIFY(result);
        QCOMPARE(result->layout, layout);
        // "i3-ipc", length 0, type 100 (get_inputs).
        QCOMPARE(request.left(14), QByteArray("i3-ipc\0\0\0\0d\0\0\0", 14));
    }

  private:
    // Frames JSON as a sway message: magic, payload length, type 100, payload, with both numbers
    // in little-endian order. "[]" becomes 16 bytes with a length of 2.
    static QByteArray ipcReply(const QByteArray& json) {
        char word[4];
        QByteArray out("i3-ipc");
        qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(json.size()), word);
        out.append(word, 4);
        qToLittleEndian<std::uint32_t>(100, word);
        out.append(word, 4);
        return out + json;
    }
};

// Local sockets need an application object and its event loop but no display, hence the main
// without a GUI.
QTEST_GUILESS_MAIN(TstWaylandSession)
#include "tst_waylandsession.moc"
