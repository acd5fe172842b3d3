// A promised X11 clipboard: the types are there at once, the bytes are asked for when xclip
// pastes, and its paste is answered once they arrive.
#include "platform/desktop/qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tw;
using Selection = msg::ClipboardSelection;

namespace {

constexpr int waitMs = 10000;

struct Paste {
    bool finished = false;
    QByteArray bytes;
};

// xclip -o, waited for while the event loop answers its request.
Paste paste(const QString& selection, const QString& target) {
    QProcess process;
    QSignalSpy done(&process, &QProcess::finished);
    process.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection,
                                            QStringLiteral("-t"), target, QStringLiteral("-o")});
    Paste result;
    if (!process.waitForStarted(waitMs) || !done.wait(waitMs)) {
        process.kill();
        process.waitForFinished(waitMs);
        return result;
    }
    result.finished = true;
    result.bytes = process.readAllStandardOutput();
    return result;
}

QByteArray pngLike(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
}

} // namespace

class TstQtClipboard : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void promise_pasted_fetchesThenAnswers_data() {
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<bool>("arrive");
        QTest::newRow("clipboard, bytes arrive") << Selection::clipboard << true;
        QTest::newRow("primary, bytes arrive") << Selection::primary << true;
        QTest::newRow("clipboard, bytes never come") << Selection::clipboard << false;
    }
    void promise_pasted_fetchesThenAnswers() {
        QFETCH(Selection, selection);
        QFETCH(bool, arrive);
        const QString name = selection == Selection::clipboard ? QStringLiteral("clipboard")
                                                               : QStringLiteral("primary");
        QtClipboard clipboard(*QGuiApplication::clipboard());
        QVERIFY(clipboard.available());
        // Past what one X request carries: the answer goes in increments.
        const QByteArray image = pngLike(3 * 1024 * 1024);
        const QString png = QStringLiteral("image/png");
        const QString text = QStringLiteral("text/plain");
        int fetches = 0;
        QVERIFY(clipboard.promise(selection, {png, text}, [&] {
            ++fetches;
            QTimer::singleShot(50, this, [&] {
                clipboard.supply(selection,
                                 arrive ? std::optional<Clipboard::Content>(
                                              Clipboard::Content{{png, image}, {text, "words"}})
                                        : std::nullopt);
            });
        }));
        QVERIFY(clipboard.promised(selection));

        const Paste targets = paste(name, QStringLiteral("TARGETS"));
        QVERIFY(targets.finished);
        QVERIFY2(targets.bytes.contains("image/png"), targets.bytes.constData());
        QCOMPARE(fetches, 0);

        const Paste pasted = paste(name, png);
        QVERIFY(pasted.finished);
        QCOMPARE(fetches, 1);
        QCOMPARE(pasted.bytes.size(), arrive ? image.size() : 0);
        QVERIFY(pasted.bytes == (arrive ? image : QByteArray()));
        // Later pastes are answered from what arrived, without asking again.
        const Paste again = paste(name, QStringLiteral("UTF8_STRING"));
        QVERIFY(again.finished);
        QCOMPARE(again.bytes, arrive ? QByteArray("words") : QByteArray());
        QCOMPARE(fetches, 1);
        QVERIFY(clipboard.promised(selection));

        // Another program takes the selection: the promise is gone.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), name, QStringLiteral("-i"), QStringLiteral("-l"),
                     QStringLiteral("1")});
        QVERIFY(xclip.waitForStarted(waitMs));
        xclip.write("other");
        xclip.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.promised(selection), waitMs);
        xclip.kill();
        xclip.waitForFinished(waitMs);
    }
};

int main(int argc, char** argv) {
    // The X11 clipboard itself, on the display with-xvfb.sh gives.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TstQtClipboard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtclipboard.moc"
