/*
 * Checks the bookkeeping of held modifier keys and the choice of motion event type for held mouse
 * buttons. HeldModifiers is driven mainly through sync, which takes a flags word, returns the
 * presses and releases that lead to it and remembers the new state, so a later call depends on
 * earlier ones. Other checks read that state back as keys or flags, or clear it with releaseAll.
 */
#include "input/heldmodifiers.h"
#include "input/inputevent.h"
#include "input/modifierkeys.h"

#include <QTest>

using namespace tw;
using Change = HeldModifiers::Change;
using Changes = std::vector<Change>;

Q_DECLARE_METATYPE(Changes)

namespace {

constexpr std::uint16_t leftShiftKey = 0x38;
constexpr std::uint16_t rightShiftKey = 0x3C;
constexpr std::uint16_t leftControlKey = 0x3B;
constexpr std::uint16_t leftCommandKey = 0x37;

} // namespace

class TestHeldModifiers : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void sync_fromNothingHeld_data() {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<int>("changedKey");
        QTest::addColumn<Changes>("expected");
        QTest::newRow("none") << quint64(0) << -1 << Changes{};
        // The flags can say that shift is down without saying which one. With nothing held and no
        // changed key to go by, the left key is assumed.
        QTest::newRow("shift, no side: left")
            << quint64(EventFlag::shift) << -1 << Changes{{leftShiftKey, true}};
        QTest::newRow("shift, right side") << quint64(EventFlag::shift | EventFlag::rightShift)
                                           << -1 << Changes{{rightShiftKey, true}};
        QTest::newRow("both sides")
            << quint64(EventFlag::shift | EventFlag::leftShift | EventFlag::rightShift) << -1
            << Changes{{leftShiftKey, true}, {rightShiftKey, true}};
        // The changed key settles the side when the flags leave it open.
        QTest::newRow("no side, changed right key")
            << quint64(EventFlag::shift) << int(rightShiftKey) << Changes{{rightShiftKey, true}};
        // Lists are compared in order, and control (0x3B) comes before command (0x37), so the
        // order isn't that of the key codes.
        QTest::newRow("control and command")
            << quint64(EventFlag::control | EventFlag::command) << -1
            << Changes{{leftControlKey, true}, {leftCommandKey, true}};
        // A side bit only refines its modifier bit; alone it presses nothing.
        QTest::newRow("side bit without its modifier")
            << quint64(EventFlag::leftShift) << -1 << Changes{};
    }
    void sync_fromNothingHeld() {
        QFETCH(quint64, flags);
        QFETCH(int, changedKey);
        QFETCH(Changes, expected);
        HeldModifiers held;
        // -1 marks "no changed key" in the table; 0 couldn't, because it is a key code itself.
        const auto changed =
            changedKey < 0 ? std::optional<std::uint16_t>()
                           : std::optional<std::uint16_t>(static_cast<std::uint16_t>(changedKey));
        QCOMPARE(held.sync(flags, changed), expected);
        // Nothing was held before, so each expected change is a press and must now read as held.
        for (const Change& c : expected)
            QVERIFY(held.holds(c.keyCode));
        // Once matched, the same flags change nothing.
        QCOMPARE(held.sync(flags, changed), Changes{});
    }

    void sync_heldRightShiftNoSide_staysOnRight() {
        HeldModifiers held;
        held.sync(EventFlag::shift | EventFlag::rightShift);
        // A key already held goes before the left default. Otherwise this would release the right
        // key and press the left one though no key had moved.
        QCOMPARE(held.sync(EventFlag::shift), Changes{});
        QVERIFY(held.holds(rightShiftKey));
    }

    void sync_releasesBeforePresses() {
        HeldModifiers held;
        held.sync(EventFlag::shift);
        // Releases come first, so shift and control are not down together in between. The
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(held.sync(EventFlag::control),
                 (Changes{{leftShiftKey, false}, {leftControlKey, true}}));
        QVERIFY(!held.holds(leftShiftKey));
    }

    void set_capsLockAndPlainKeys_neverHeld() {
        HeldModifiers held;
        // Keys that aren't tracked are ignored, so releaseAll can't report a release for them
        // later.
        held.set(ModifierKeys::capsLock.keyCode, true);
        held.set(0x00, true);
        QVERIFY(held.empty());
        held.set(leftCommandKey, true);
        QVERIFY(held.holds(leftCommandKey));
        held.set(leftCommandKey, false);
        QVERIFY(held.empty());
    }

    void releaseAll_everyHeldKey_thenEmpty() {
        HeldModifiers held;
        // Shift has no side and becomes the left key; option has its right bit and yields one key,
        // not two. That makes the 2 below.
        held.sync(EventFlag::shift | EventFlag::option | EventFlag::rightOption);
        const auto released = held.releaseAll();
        QCOMPARE(released.size(), size_t(2));
        QVERIFY(held.empty());
        QVERIFY(held.releaseAll().empty());
    }

    void flags_heldAndPhysical_bothSidesCounted() {
        HeldModifiers held;
        held.sync(EventFlag::shift);
        // The callback adds keys that are down but not held here: 0x36 brings the command bit and
        // its right-side bit, joined with the pair from the held left shift.
        const std::uint64_t flags =
            held.flags([](std::uint16_t keyCode) { return keyCode == 0x36; });
        QCOMPARE(flags, EventFlag::shift | EventFlag::leftShift | EventFlag::command |
                            EventFlag::rightCommand);
        QCOMPARE(HeldModifiers().flags([](std::uint16_t) { return false; }), std::uint64_t(0));
    }

    void motionType_heldButtons_data() {
        QTest::addColumn<QList<qint64>>("held");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<qint64>("button");
        // Button 0 is also the answer when nothing is held, so only the type tells a plain move
        // from a left drag.
        QTest::newRow("none") << QList<qint64>{} << EventType::mouseMoved << qint64(0);
        QTest::newRow("left") << QList<qint64>{0} << EventType::leftMouseDragged << qint64(0);
        QTest::newRow("right") << QList<qint64>{1} << EventType::rightMouseDragged << qint64(1);
        QTest::newRow("left before right")
            << QList<qint64>{1, 0} << EventType::leftMouseDragged << qint64(0);
        QTest::newRow("right before other")
            << QList<qint64>{3, 1} << EventType::rightMouseDragged << qint64(1);
        QTest::newRow("lowest other")
            << QList<qint64>{4, 2} << EventType::otherMouseDragged << qint64(2);
    }
    void motionType_heldButtons() {
        QFETCH(QList<qint64>, held);
        QFETCH(quint32, type);
        QFETCH(qint64, button);
        // The set sorts the buttons, so the order in which a row lists them has no effect.
        const std::set<std::int64_t> buttons(held.begin(), held.end());
        const EventType::Motion motion = EventType::motionType(buttons);
        QCOMPARE(motion.type, type);
        QCOMPARE(motion.button, button);
    }
};

QTEST_GUILESS_MAIN(TestHeldModifiers)
#include "tst_heldmodifiers.moc"
