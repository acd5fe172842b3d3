#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace tw {

// Event type numbers as they appear in input events (the wire's numbering).
namespace EventType {
constexpr std::uint32_t leftMouseDown = 1;
constexpr std::uint32_t leftMouseUp = 2;
constexpr std::uint32_t rightMouseDown = 3;
constexpr std::uint32_t rightMouseUp = 4;
constexpr std::uint32_t mouseMoved = 5;
constexpr std::uint32_t leftMouseDragged = 6;
constexpr std::uint32_t rightMouseDragged = 7;
constexpr std::uint32_t keyDown = 10;
constexpr std::uint32_t keyUp = 11;
constexpr std::uint32_t flagsChanged = 12;
constexpr std::uint32_t systemDefined = 14;
constexpr std::uint32_t scrollWheel = 22;
constexpr std::uint32_t tabletProximity = 24;
constexpr std::uint32_t otherMouseDown = 25;
constexpr std::uint32_t otherMouseUp = 26;
constexpr std::uint32_t otherMouseDragged = 27;
constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;

// The press or release type of a wire button (0 left, 1 right, any other one "other").
std::uint32_t buttonType(std::int64_t button, bool down);
// A motion while these wire buttons are held is a drag of the left one, else of the right
// one, else of the lowest other one; with none held a plain move (button 0).
struct Motion {
    std::uint32_t type;
    std::int64_t button;
};
Motion motionType(const std::set<std::int64_t>& buttonsHeld);
} // namespace EventType

// Numbers of the integer and double fields an event carries.
namespace EventField {
constexpr std::uint32_t clickState = 1;
constexpr std::uint32_t buttonNumber = 3;
constexpr std::uint32_t deltaX = 4;
constexpr std::uint32_t deltaY = 5;
constexpr std::uint32_t autorepeat = 8;
constexpr std::uint32_t keycode = 9;
constexpr std::uint32_t scrollDelta1 = 11;
constexpr std::uint32_t scrollDelta2 = 12;
constexpr std::uint32_t sourceUserData = 42;
constexpr std::uint32_t scrollContinuous = 88;
constexpr std::uint32_t scrollFixed1 = 93;
constexpr std::uint32_t scrollFixed2 = 94;
constexpr std::uint32_t scrollPoint1 = 96;
constexpr std::uint32_t scrollPoint2 = 97;
constexpr std::uint32_t scrollPhase = 99;
constexpr std::uint32_t momentumPhase = 123;
} // namespace EventField

// Modifier flag bits of the 64-bit event flags.
namespace EventFlag {
constexpr std::uint64_t leftControl = 0x1;
constexpr std::uint64_t leftShift = 0x2;
constexpr std::uint64_t rightShift = 0x4;
constexpr std::uint64_t leftCommand = 0x8;
constexpr std::uint64_t rightCommand = 0x10;
constexpr std::uint64_t leftOption = 0x20;
constexpr std::uint64_t rightOption = 0x40;
constexpr std::uint64_t nonCoalesced = 0x100;
constexpr std::uint64_t rightControl = 0x2000;
constexpr std::uint64_t capsLock = 0x10000;
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t command = 0x100000;
constexpr std::uint64_t numericPad = 0x200000;
constexpr std::uint64_t fn = 0x800000;
// Shift, Control, Option, Command: the bits a shortcut may hold.
constexpr std::uint64_t shortcutMask = shift | control | option | command;
// Control, Option, Command: one of them makes a key press a shortcut candidate.
constexpr std::uint64_t shortcutRequiredMask = control | option | command;
// Modifiers that a release must clear.
constexpr std::uint64_t heldModifierMask = shortcutMask | fn;
} // namespace EventFlag

// Marks the program's own synthetic events in the source-user-data field, so its own
// tap lets them pass.
constexpr std::int64_t injectedEventTag = 0x54574831;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in global display coordinates; contains() includes the left and top edges.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    bool operator==(const Rect&) const = default;
};

// One input event: its type, flags, location, numbered fields and, for system-defined
// events, the subtype and the two data words.
class InputEvent {
  public:
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    Point location;
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;

    // A field set as a double reads as an integer truncated toward zero, and the reverse.
    std::int64_t integerField(std::uint32_t field) const;
    double doubleField(std::uint32_t field) const;
    void setIntegerField(std::uint32_t field, std::int64_t value);
    void setDoubleField(std::uint32_t field, double value);
    bool hasField(std::uint32_t field) const;

    bool isInjected() const { return integerField(EventField::sourceUserData) == injectedEventTag; }

    static InputEvent keyboard(std::uint16_t keyCode, bool down);
    static InputEvent mouse(std::uint32_t type, Point location, std::int64_t button);
    static InputEvent scrollWheel();
    static InputEvent systemDefinedEvent(std::int16_t subtype, std::int64_t data1,
                                         std::int64_t data2);

    // The same fields with the same values, in whatever order they were set.
    bool operator==(const InputEvent& other) const;

  private:
    struct Field {
        std::uint32_t number = 0;
        bool isDouble = false;
        std::int64_t integer = 0;
        double real = 0;
        bool operator==(const Field&) const = default;
    };
    const Field* find(std::uint32_t number) const;
    Field& slot(std::uint32_t number);

    // An event carries a handful of fields: they live in the event, so that making and copying
    // one on the input path allocates nothing; any beyond that go to the spill.
    static constexpr std::size_t inlineFields = 12;
    std::array<Field, inlineFields> fields_{};
    std::size_t fieldCount_ = 0;
    std::vector<Field> spill_;
};

} // namespace tw
