/*
 * Checks the translation between Message values and their JSON text in both directions. Valid and
 * invalid texts pass through the public decode() and also through the two readers behind it, so
 * that the quick one cannot disagree with the full one; encoded messages are checked as text, as
 * parsed JSON and by decoding them again. The tables hold the rules: number ranges, strict Base64
 * and UTF-8, and how unknown or extra members are treated. A last test ties the seed files on disk
 * to the list of message cases.
 */
#include "core/message.h"
#include "core/messagedecoding.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace tw;

// Lets the data tables hold a Message in a column and QFETCH take it out again.
Q_DECLARE_METATYPE(tw::Message)

namespace {

// Compared word for word with the decoder's description, so a change of the wording has to be made
// in both places.
const QString wrongKeyCount = QStringLiteral("Invalid number of keys found, expected one.");

// The limits sit beyond 2^53, where a double no longer holds every integer, so they expose any
// detour through floating point.
constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Bytes 0xE0 to 0xFF. Their Base64 text contains both + and /, the two characters in which the
// standard and the URL alphabet differ, and ends in one padding character because 32 leaves a
// remainder of 2 when divided by 3.
QByteArray publicKey32() {
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(0xE0 + i);
    return key;
}

// The values 0 to 255 in order, so NUL and bytes that are not valid UTF-8 are covered as well.
QByteArray allBytes() {
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

// Text for failure messages. A message without an encoding, such as one holding NaN, is shown by
// its case key, so that describing a failure does not itself fail.
QString describe(const Message& m) {
    const auto text = MessageCodec::encode(m);
    return text
               ? QString::fromUtf8(*text)
               : QStringLiteral("<%1, not encodable>").arg(QLatin1String(MessageCodec::caseKey(m)));
}

// Takes a decoding result as it comes, so a test can print it before knowing whether it holds a
// message or an error.
QString describe(const std::variant<Message, DecodeError>& result) {
    if (const auto* e = std::get_if<DecodeError>(&result))
        return QStringLiteral("error: ") + e->description;
    return describe(std::get<Message>(result));
}

// Whether the text has white space between tokens (inside strings does not count).
bool hasWhitespaceOutsideStrings(const QByteArray& text) {
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character. In "a\" b" the quote after the backslash is passed
            // over, so the string stays open and the space inside it does not count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            return true;
        }
    }
    return false;
}

// Positional values in the order delta, fixed, point, continuous, the two phases, flags. The
// scroll texts below spell out the same numbers by name, so a change here must be made there too.
ScrollData sampleScroll() {
    return ScrollData{-1, 0, -1.0, 0.0, -3, 0, 0, 0, 0, 256};
}

} // namespace

class TestMessageCodec : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void decode_validText_message_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Message>("expected");

        QTest::newRow("ping") << QByteArrayLiteral(R"({"ping":{}})") << Message{msg::Ping{}};
        QTest::newRow("ping payload content ignored")
            << QByteArrayLiteral(R"({"ping":{"id":1}})") << Message{msg::Ping{}};
        // Only names of known cases are counted, so further top-level members do not make the text
        // ambiguous.
        QTest::newRow("unknown top-level name ignored")
            << QByteArrayLiteral(R"({"ping":{},"id":5})") << Message{msg::Ping{}};
        // The reader must look past the first member, whatever its value is, to find the case.
        QTest::newRow("unknown name before the case")
            << QByteArrayLiteral(R"({"aaa":null,"unpair":{}})") << Message{msg::Unpair{}};
        QTest::newRow("white space between tokens")
            << QByteArrayLiteral(" {\n \"releaseAll\" :\t{ } }\r\n") << Message{msg::ReleaseAll{}};
        QTest::newRow("activate true")
            << QByteArrayLiteral(R"({"activate":{"_0":true}})") << Message{msg::Activate{true}};
        QTest::newRow("activate false")
            << QByteArrayLiteral(R"({"activate":{"_0":false}})") << Message{msg::Activate{false}};
        QTest::newRow("key example")
            << QByteArrayLiteral(R"({"key":{"code":0,"down":true,"flags":256,"autorepeat":false}})")
            << Message{msg::Key{0, true, 256, false}};
        // Members are found by name, not by position, and unknown ones are skipped even when they
        // hold an array. 65535 is the largest key code accepted.
        QTest::newRow("key members in another order, extra member")
            << QByteArrayLiteral(
                   R"({"key":{"autorepeat":true,"extra":[1,2],"flags":0,"down":false,"code":65535}})")
            << Message{msg::Key{65535, false, 0, true}};
        // The minus sign alone does not make a number negative or fractional, so -0 is allowed
        // even where the field is unsigned.
        QTest::newRow("minus zero is the integer 0")
            << QByteArrayLiteral(R"({"flags":{"code":-0,"flags":0}})") << Message{msg::Flags{0, 0}};
        QTest::newRow("flags: UInt64 maximum")
            << QByteArrayLiteral(R"({"flags":{"code":56,"flags":18446744073709551615}})")
            << Message{msg::Flags{56, uint64Max}};
        // 9007199254740993 has no exact double; read as one it would turn into 9007199254740992.
        QTest::newRow("flags: 2^53 + 1 exactly")
            << QByteArrayLiteral(R"({"flags":{"code":1,"flags":9007199254740993}})")
            << Message{msg::Flags{1, 9007199254740993ULL}};
        QTest::newRow("mouseMove integral and fractional")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":3,"dy":-0.5}})")
            << Message{msg::MouseMove{3.0, -0.5}};
        // A floating-point field accepts any JSON number. 18446744073709551616 is 2^64, one too
        // many for an unsigned 64-bit integer but exact as a double.
        QTest::newRow("mouseMove exponent and huge integer")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":1e3,"dy":18446744073709551616}})")
            << Message{msg::MouseMove{1000.0, 18446744073709551616.0}};
        // Button and clicks are signed 64-bit values; the invalid rows go one step beyond each of
        // these ends.
        QTest::newRow("mouseButton Int64 extremes")
            << QByteArrayLiteral(
                   R"({"mouseButton":{"button":9223372036854775807,"down":true,"clicks":-9223372036854775808,"flags":1}})")
            << Message{msg::MouseButton{int64Max, true, int64Min, 1}};
        // Subtype is limited to 16 bits. The two data fields are wider, as the round trip with
        // 64-bit limits shows.
        QTest::newRow("systemDefined Int16 extremes")
            << QByteArrayLiteral(R"({"systemDefined":{"subtype":-32768,"data1":2816,"data2":-1}})")
            << Message{msg::SystemDefined{-32768, 2816, -1}};
        QTest::newRow("systemDefined Int16 maximum")
            << QByteArrayLiteral(R"({"systemDefined":{"subtype":32767,"data1":0,"data2":0}})")
            << Message{msg::SystemDefined{32767, 0, 0}};
        QTest::newRow("scroll example")
            << QByteArrayLiteral(
                   R"({"scroll":{"_0":{"delta1":-1,"delta2":0,"fixed1":-1,"fixed2":0,"point1":-3,"point2":0,"continuous":0,"scrollPhase":0,"momentumPhase":0,"flags":256}}})")
            << Message{msg::Scroll{sampleScroll()}};
        // The members run in reverse order with differing values, so two fields swapped by the
        // reader would be noticed. Unknown members are ignored both beside and inside _0.
        QTest::newRow("scroll with extra members at both levels")
            << QByteArrayLiteral(
                   R"({"scroll":{"x":1,"_0":{"flags":1,"momentumPhase":2,"scrollPhase":4,"continuous":1,"point2":7,"point1":6,"fixed2":0.25,"fixed1":-2.5,"delta2":3,"delta1":-9223372036854775808,"more":null}}})")
            << Message{msg::Scroll{ScrollData{int64Min, 3, -2.5, 0.25, 6, 7, 1, 4, 2, 1}}};
        QTest::newRow("hello with escaped and plain slash")
            << QByteArrayLiteral(R"({"hello":{"name":"a\/b/c"}})")
            << Message{msg::Hello{QStringLiteral("a/b/c")}};
        QTest::newRow("hello with unicode escapes and raw UTF-8")
            << QByteArrayLiteral(R"({"hello":{"name":"B\u00fcro \ud83d\ude00 Büro"}})")
            << Message{msg::Hello{QStringLiteral("Büro \U0001F600 Büro")}};
        QTest::newRow("pairRequest")
            << QByteArrayLiteral(
                   R"({"pairRequest":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"desk","publicKey":"4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8="}})")
            << Message{msg::PairRequest{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                        QStringLiteral("desk"), publicKey32()}};
        // The decoder sets no length for the key and allows an empty id. AAE= stands for the bytes
        // 00 01, and the explicit size keeps QByteArray from stopping at the first of them.
        QTest::newRow("pairAccept: key of any length, one padding character")
            << QByteArrayLiteral(R"({"pairAccept":{"id":"","name":"n","publicKey":"AAE="}})")
            << Message{msg::PairAccept{QString(), QStringLiteral("n"), QByteArray("\x00\x01", 2)}};
        // The characters / and w carry the bits 111111 and 110000: the first eight make 0xFF and
        // the last four are zero, as the padding demands.
        QTest::newRow("pairAccept: two padding characters")
            << QByteArrayLiteral(R"({"pairAccept":{"id":"","name":"n","publicKey":"/w=="}})")
            << Message{msg::PairAccept{QString(), QStringLiteral("n"), QByteArray("\xff", 1)}};
        QTest::newRow("pairAccept: empty key")
            << QByteArrayLiteral(R"({"pairAccept":{"id":"i","name":"n","publicKey":""}})")
            << Message{msg::PairAccept{QStringLiteral("i"), QStringLiteral("n"), QByteArray()}};
        // The JSON escape has to be undone before the Base64 is decoded; a backslash is not part
        // of that alphabet.
        QTest::newRow("pairAccept: escaped slash inside Base64")
            << QByteArrayLiteral(R"({"pairAccept":{"id":"i","name":"n","publicKey":"\/w=="}})")
            << Message{msg::PairAccept{QStringLiteral("i"), QStringLiteral("n"),
                                       QByteArray("\xff", 1)}};

        // Our own cases follow the same rules.
        QTest::newRow("extensions")
            << QByteArrayLiteral(R"({"extensions":{"list":{"clipboard":1,"edge":4294967295}}})")
            << Message{msg::Extensions{
                   {{QStringLiteral("clipboard"), 1}, {QStringLiteral("edge"), 4294967295U}}}};
        QTest::newRow("extensions: none")
            << QByteArrayLiteral(R"({"extensions":{"list":{},"more":1}})")
            << Message{msg::Extensions{}};
        QTest::newRow("extensions: escaped name")
            << QByteArrayLiteral(R"({"extensions":{"list":{"a\/b\u00e9":2}}})")
            << Message{msg::Extensions{{{QStringLiteral("a/b\u00e9"), 2}}}};
        // The text lists its members in the reverse of the struct's order, and a size of 0 is a
        // valid offer.
        QTest::newRow("clipboardOffer")
            << QByteArrayLiteral(
                   R"({"clipboardOffer":{"types":{"text/plain":5,"image/png":0},"selection":"primary","serial":7}})")
            << Message{msg::ClipboardOffer{
                   7,
                   msg::ClipboardSelection::primary,
                   {{QStringLiteral("text/plain"), 5}, {QStringLiteral("image/png"), 0}}}};
        QTest::newRow("clipboardFetch")
            << QByteArrayLiteral(R"({"clipboardFetch":{"serial":4294967295}})")
            << Message{msg::ClipboardFetch{4294967295U}};
        QTest::newRow("clipboardChunk")
            << QByteArrayLiteral(
                   R"({"clipboardChunk":{"serial":1,"type":"text/html","offset":3,"data":"AAE="}})")
            << Message{msg::ClipboardChunk{1, QStringLiteral("text/html"), 3,
                                           QByteArray("\x00\x01", 2)}};
        QTest::newRow("clipboardRefuse")
            << QByteArrayLiteral(R"({"clipboardRefuse":{"serial":2,"reason":"unknownType"}})")
            << Message{msg::ClipboardRefuse{2, msg::ClipboardRefusal::unknownType}};
        QTest::newRow("edgeSide") << QByteArrayLiteral(R"({"edgeSide":{"side":"above"}})")
                                  << Message{msg::EdgeSide{msg::ScreenSide::above}};
        // The upper bound of 1 belongs to the range and may be written as an integer.
        QTest::newRow("edgeEnter integer fraction")
            << QByteArrayLiteral(R"({"edgeEnter":{"fraction":1}})") << Message{msg::EdgeEnter{1}};
        QTest::newRow("edgeReturn") << QByteArrayLiteral(R"({"edgeReturn":{"fraction":0.25}})")
                                    << Message{msg::EdgeReturn{0.25}};
        // A peer that knows only the fifteen cases ignores our keys; so do we next to one of
        // them, broken or not.
        QTest::newRow("one of the fifteen beside an extension case")
            << QByteArrayLiteral(R"({"extensions":{"list":{}},"ping":{}})") << Message{msg::Ping{}};
        // The extension's payload is not even looked at here, so its null does no harm. Between
        // two of the fifteen this is different: there a broken one still counts as a second case.
        QTest::newRow("one of the fifteen beside a broken extension case")
            << QByteArrayLiteral(R"({"releaseAll":{},"clipboardChunk":null})")
            << Message{msg::ReleaseAll{}};
    }
    void decode_validText_message() {
        QFETCH(QByteArray, text);
        QFETCH(Message, expected);
        const auto result = MessageCodec::decode(text);
        QVERIFY2(std::holds_alternative<Message>(result), qPrintable(describe(result)));
        QVERIFY2(std::get<Message>(result) == expected,
                 qPrintable(describe(result) + QStringLiteral(" != ") + describe(expected)));
        // Both readers, where the quick one takes the text, give the same message.
        const auto full = MessageDecoding::decodeFull(text);
        QVERIFY2(std::holds_alternative<Message>(full) && std::get<Message>(full) == expected,
                 qPrintable(describe(full)));
        // The quick reader may decline a text by returning nothing, which is no failure here. If
        // it does answer, the answer must be right.
        if (const auto quick = MessageDecoding::decodeQuick(text))
            QVERIFY2(*quick == expected, qPrintable(describe(*quick)));
    }

    // Each text differs from a valid one in as few places as possible, so that the rule named in
    // the row is the one that rejects it. A description is given where the wording matters;
    // elsewhere any error will do.
    void decode_invalidText_fails_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("description"); // empty: any description

        QTest::newRow("no member") << QByteArrayLiteral("{}") << wrongKeyCount;
        QTest::newRow("two cases")
            << QByteArrayLiteral(R"({"ping":{},"unpair":{}})") << wrongKeyCount;
        // Names are compared with case, so Ping is as unknown as id and no case is left.
        QTest::newRow("only unknown names")
            << QByteArrayLiteral(R"({"id":5,"Ping":{}})") << wrongKeyCount;
        // Cases are counted by name before a payload is judged: the null does not take key out of
        // the count.
        QTest::newRow("two cases, one of them broken")
            << QByteArrayLiteral(R"({"key":null,"ping":{}})") << wrongKeyCount;

        QTest::newRow("empty bytes") << QByteArray() << QString();
        QTest::newRow("truncated") << QByteArrayLiteral(R"({"ping":{})") << QString();
        QTest::newRow("trailing garbage") << QByteArrayLiteral(R"({"ping":{}} x)") << QString();
        QTest::newRow("two texts") << QByteArrayLiteral(R"({"ping":{}}{"ping":{}})") << QString();
        QTest::newRow("top-level array") << QByteArrayLiteral(R"([{"ping":{}}])") << QString();
        QTest::newRow("top-level string") << QByteArrayLiteral(R"("ping")") << QString();
        QTest::newRow("top-level null") << QByteArrayLiteral("null") << QString();
        // Even a case without fields needs an object as its payload.
        QTest::newRow("payload null") << QByteArrayLiteral(R"({"ping":null})") << QString();
        QTest::newRow("payload true") << QByteArrayLiteral(R"({"ping":true})") << QString();
        QTest::newRow("payload array") << QByteArrayLiteral(R"({"releaseAll":[]})") << QString();

        QTest::newRow("activate missing _0")
            << QByteArrayLiteral(R"({"activate":{}})") << QString();
        QTest::newRow("activate number")
            << QByteArrayLiteral(R"({"activate":{"_0":1}})") << QString();
        QTest::newRow("activate string")
            << QByteArrayLiteral(R"({"activate":{"_0":"true"}})") << QString();
        QTest::newRow("activate null")
            << QByteArrayLiteral(R"({"activate":{"_0":null}})") << QString();

        // Ends just before the value of code, so that each row appends one number and the two
        // closing braces. The other members are valid, which leaves the number as the sole cause
        // of the error.
        const QByteArray keyHead =
            QByteArrayLiteral(R"({"key":{"down":true,"flags":0,"autorepeat":false,"code":)");
        QTest::newRow("key code 65536") << keyHead + "65536}}" << QString();
        QTest::newRow("key code -1") << keyHead + "-1}}" << QString();
        QTest::newRow("key code fraction") << keyHead + "1.5}}" << QString();
        // The spelling decides, not the value: a decimal point makes the number floating-point
        // although 1.0 is whole.
        QTest::newRow("key code 1.0") << keyHead + "1.0}}" << QString();
        // An exponent makes a floating-point number, never an integer.
        QTest::newRow("key code 1e2") << keyHead + "1e2}}" << QString();
        QTest::newRow("key code string") << keyHead + "\"1\"}}" << QString();
        QTest::newRow("key code null") << keyHead + "null}}" << QString();
        QTest::newRow("key code bool") << keyHead + "true}}" << QString();
        // From here on several rows break the JSON number grammar itself, so the text fails
        // whatever type the field has.
        QTest::newRow("key code leading zero") << keyHead + "01}}" << QString();
        QTest::newRow("key code 70000") << keyHead + "70000}}" << QString();
        QTest::newRow("key code minus only") << keyHead + "-}}" << QString();
        QTest::newRow("key code plus sign") << keyHead + "+1}}" << QString();
        QTest::newRow("key code dot without digits") << keyHead + "1.}}" << QString();
        QTest::newRow("key code bare exponent") << keyHead + "1e}}" << QString();
        QTest::newRow("key code hex") << keyHead + "0x1}}" << QString();
        QTest::newRow("trailing comma") << QByteArrayLiteral(R"({"ping":{},})") << QString();
        QTest::newRow("missing colon") << QByteArrayLiteral(R"({"ping"{}})") << QString();
        QTest::newRow("unquoted name") << QByteArrayLiteral(R"({ping:{}})") << QString();
        QTest::newRow("single quotes") << QByteArrayLiteral(R"({'ping':{}})") << QString();
        QTest::newRow("extra closing brace") << QByteArrayLiteral(R"({"ping":{}}})") << QString();
        QTest::newRow("misspelt literal")
            << QByteArrayLiteral(R"({"activate":{"_0":tru}})") << QString();
        // The explicit size of 12 takes in the NUL behind the 11 characters of the object. A
        // reader that treats NUL as the end of the text would accept this.
        QTest::newRow("NUL after the text") << QByteArray("{\"ping\":{}}\0", 12) << QString();
        // 11 characters, the NUL and 13 more make 25, so the second object really is part of the
        // input.
        QTest::newRow("NUL then a second case")
            << QByteArray("{\"ping\":{}}\0{\"unpair\":{}}", 25) << QString();
        QTest::newRow("NUL inside a string")
            << QByteArray("{\"hello\":{\"name\":\"a\0\"}}", 23) << QString();
        QTest::newRow("key missing autorepeat")
            << QByteArrayLiteral(R"({"key":{"code":1,"down":true,"flags":0}})") << QString();
        QTest::newRow("key down as number")
            << QByteArrayLiteral(R"({"key":{"code":1,"down":1,"flags":0,"autorepeat":false}})")
            << QString();
        QTest::newRow("flags negative UInt64")
            << QByteArrayLiteral(R"({"flags":{"code":1,"flags":-1}})") << QString();
        // The same number is valid for mouseMove; as an integer it is one above the maximum.
        QTest::newRow("flags beyond UInt64")
            << QByteArrayLiteral(R"({"flags":{"code":1,"flags":18446744073709551616}})")
            << QString();
        QTest::newRow("systemDefined subtype 32768")
            << QByteArrayLiteral(R"({"systemDefined":{"subtype":32768,"data1":0,"data2":0}})")
            << QString();
        QTest::newRow("systemDefined subtype -32769")
            << QByteArrayLiteral(R"({"systemDefined":{"subtype":-32769,"data1":0,"data2":0}})")
            << QString();
        // One above the signed 64-bit maximum. It would still fit an unsigned integer, so the
        // reader must check against the field's own type.
        QTest::newRow("mouseButton clicks beyond Int64")
            << QByteArrayLiteral(
                   R"({"mouseButton":{"button":0,"down":true,"clicks":9223372036854775808,"flags":0}})")
            << QString();
        QTest::newRow("mouseButton button below Int64")
            << QByteArrayLiteral(
                   R"({"mouseButton":{"button":-9223372036854775809,"down":true,"clicks":1,"flags":0}})")
            << QString();
        QTest::newRow("mouseMove dx string")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":"1","dy":0}})") << QString();
        QTest::newRow("mouseMove dx null")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":null,"dy":0}})") << QString();
        QTest::newRow("mouseMove missing dy")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":1}})") << QString();
        QTest::newRow("mouseMove NaN literal")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":NaN,"dy":0}})") << QString();
        // 1e400 lies beyond the largest double, about 1.8e308. It must fail instead of becoming
        // infinity, which could not be encoded again.
        QTest::newRow("mouseMove overflowing double")
            << QByteArrayLiteral(R"({"mouseMove":{"dx":1e400,"dy":0}})") << QString();

        // Everything after delta1, with the closing braces of three levels: _0, scroll and the
        // whole text.
        const QByteArray scrollTail = QByteArrayLiteral(
            R"("delta2":0,"fixed1":-1,"fixed2":0,"point1":-3,"point2":0,"continuous":0,"scrollPhase":0,"momentumPhase":0,"flags":256}}})");
        QTest::newRow("scroll missing _0") << QByteArrayLiteral(R"({"scroll":{}})") << QString();
        QTest::newRow("scroll _0 not an object")
            << QByteArrayLiteral(R"({"scroll":{"_0":[]}})") << QString();
        // Without _0 there is one level less, so one brace is cut off. Otherwise the text would
        // fail as malformed JSON and not for the missing member.
        QTest::newRow("scroll fields without _0")
            << QByteArrayLiteral(R"({"scroll":{"delta1":1,)") +
                   scrollTail.left(scrollTail.size() - 1)
            << QString();
        QTest::newRow("scroll missing delta1")
            << QByteArrayLiteral(R"({"scroll":{"_0":{)") + scrollTail << QString();
        QTest::newRow("scroll delta1 fraction")
            << QByteArrayLiteral(R"({"scroll":{"_0":{"delta1":0.5,)") + scrollTail << QString();
        QTest::newRow("scroll fixed1 string")
            << QByteArrayLiteral(
                   R"({"scroll":{"_0":{"delta1":1,"delta2":0,"fixed1":"x","fixed2":0,"point1":-3,"point2":0,"continuous":0,"scrollPhase":0,"momentumPhase":0,"flags":256}}})")
            << QString();
        QTest::newRow("scroll flags negative")
            << QByteArrayLiteral(
                   R"({"scroll":{"_0":{"delta1":1,"delta2":0,"fixed1":1,"fixed2":0,"point1":-3,"point2":0,"continuous":0,"scrollPhase":0,"momentumPhase":0,"flags":-256}}})")
            << QString();

        // Ends before the key's value, like the head for key codes above; the rows append a quoted
        // string, or a number, and two braces.
        const QByteArray pairHead =
            QByteArrayLiteral(R"({"pairRequest":{"id":"i","name":"n","publicKey":)");
        QTest::newRow("Base64 bad character") << pairHead + "\"!!!!\"}}" << QString();
        // Padding is required: AAE lacks the = that would make it four characters.
        QTest::newRow("Base64 missing padding") << pairHead + "\"AAE\"}}" << QString();
        QTest::newRow("Base64 missing both padding characters")
            << pairHead + "\"/w\"}}" << QString();
        // The characters - and _ belong to the URL variant of Base64, not to the standard alphabet
        // expected here.
        QTest::newRow("Base64 URL alphabet") << pairHead + "\"-_8=\"}}" << QString();
        QTest::newRow("Base64 white space") << pairHead + "\"AAAA AAAA\"}}" << QString();
        // The JSON escape \n turns into a real line break before the Base64 is read, and no white
        // space is skipped there.
        QTest::newRow("Base64 line break") << pairHead + "\"AAAA\\nAAAA\"}}" << QString();
        QTest::newRow("Base64 padding in the middle") << pairHead + "\"AA==AAAA\"}}" << QString();
        QTest::newRow("Base64 only padding") << pairHead + "\"====\"}}" << QString();
        // A single character carries 6 bits, too few for one byte, so three padding characters
        // cannot occur.
        QTest::newRow("Base64 three padding characters") << pairHead + "\"A===\"}}" << QString();
        QTest::newRow("Base64 excess padding") << pairHead + "\"AAE==\"}}" << QString();
        // The character x carries 110001, so the four bits after the first byte are 0001 and not
        // zero. Accepting them would allow two spellings of the same key.
        QTest::newRow("Base64 stray bits before padding") << pairHead + "\"/x==\"}}" << QString();
        QTest::newRow("Base64 as number") << pairHead + "5}}" << QString();
        QTest::newRow("pairRequest missing id")
            << QByteArrayLiteral(R"({"pairRequest":{"name":"n","publicKey":""}})") << QString();
        QTest::newRow("pairRequest name number")
            << QByteArrayLiteral(R"({"pairRequest":{"id":"i","name":5,"publicKey":""}})")
            << QString();

        // The byte 0xFF does not occur anywhere in valid UTF-8.
        QTest::newRow("invalid UTF-8 byte")
            << QByteArrayLiteral("{\"hello\":{\"name\":\"a\xff\"}}") << QString();
        // C0 AF is a two-byte spelling of the slash, which UTF-8 permits only as one byte.
        QTest::newRow("overlong UTF-8")
            << QByteArrayLiteral("{\"hello\":{\"name\":\"\xc0\xaf\"}}") << QString();
        // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 excludes.
        QTest::newRow("UTF-8 encoded surrogate")
            << QByteArrayLiteral("{\"hello\":{\"name\":\"\xed\xa0\x80\"}}") << QString();
        // The same half written as a JSON escape: without its partner it is no character.
        QTest::newRow("lone surrogate escape")
            << QByteArrayLiteral(R"({"hello":{"name":"\ud800"}})") << QString();
        // C3 announces one more byte, but the closing quote follows instead.
        QTest::newRow("truncated UTF-8")
            << QByteArrayLiteral("{\"hello\":{\"name\":\"\xc3\"}}") << QString();
        // JSON requires characters below 0x20 to be escaped inside strings.
        QTest::newRow("raw control character")
            << QByteArrayLiteral("{\"hello\":{\"name\":\"a\x01\"}}") << QString();

        // When none of the fifteen is present the extension cases are counted, and again exactly
        // one is allowed.
        QTest::newRow("two extension cases")
            << QByteArrayLiteral(R"({"extensions":{"list":{}},"clipboardFetch":{"serial":1}})")
            << wrongKeyCount;
        QTest::newRow("extensions missing list")
            << QByteArrayLiteral(R"({"extensions":{}})") << QString();
        QTest::newRow("extensions list array")
            << QByteArrayLiteral(R"({"extensions":{"list":["clipboard"]}})") << QString();
        QTest::newRow("extensions version negative")
            << QByteArrayLiteral(R"({"extensions":{"list":{"clipboard":-1}}})") << QString();
        // 4294967296 is 2^32, the first value that no longer fits.
        QTest::newRow("extensions version beyond UInt32")
            << QByteArrayLiteral(R"({"extensions":{"list":{"clipboard":4294967296}}})")
            << QString();
        QTest::newRow("extensions version fraction")
            << QByteArrayLiteral(R"({"extensions":{"list":{"clipboard":1.5}}})") << QString();
        QTest::newRow("extensions version string")
            << QByteArrayLiteral(R"({"extensions":{"list":{"clipboard":"1"}}})") << QString();
        // Names in the list must not be empty, although the id in a pairing message may be.
        QTest::newRow("extensions empty name")
            << QByteArrayLiteral(R"({"extensions":{"list":{"":1}}})") << QString();
        // Limits the length of a name; the version beside it is valid.
        QTest::newRow("extensions name of 256 bytes")
            << QByteArray(R"({"extensions":{"list":{")") + QByteArray(256, 'a') + "\":1}}}"
            << QString();
        {
            QByteArray many = R"({"extensions":{"list":{)";
            // Builds "e0":1,"e1":1 and so on up to e32, with a comma before each entry but the
            // first. The names differ, so the list really has 33 entries and exceeds the limit on
            // their number.
            for (int i = 0; i < 33; ++i)
                many += (i ? "," : "") + QByteArray("\"e") + QByteArray::number(i) + "\":1";
            QTest::newRow("extensions with 33 entries") << many + "}}}" << QString();
        }
        // The selection is one of a fixed set of words, and an unknown one is an error, not
        // replaced by a default.
        QTest::newRow("clipboardOffer unknown selection")
            << QByteArrayLiteral(
                   R"({"clipboardOffer":{"serial":1,"selection":"secondary","types":{}}})")
            << QString();
        QTest::newRow("clipboardOffer selection number")
            << QByteArrayLiteral(R"({"clipboardOffer":{"serial":1,"selection":0,"types":{}}})")
            << QString();
        QTest::newRow("clipboardOffer missing types")
            << QByteArrayLiteral(R"({"clipboardOffer":{"serial":1,"selection":"clipboard"}})")
            << QString();
        QTest::newRow("clipboardOffer size negative")
            << QByteArrayLiteral(
                   R"({"clipboardOffer":{"serial":1,"selection":"clipboard","types":{"text/plain":-5}}})")
            << QString();
        QTest::newRow("clipboardFetch serial negative")
            << QByteArrayLiteral(R"({"clipboardFetch":{"serial":-1}})") << QString();
        QTest::newRow("clipboardFetch serial beyond UInt32")
            << QByteArrayLiteral(R"({"clipboardFetch":{"serial":4294967296}})") << QString();
        // The data follows the same strict Base64 rules as the public key, padding included.
        QTest::newRow("clipboardChunk data not Base64")
            << QByteArrayLiteral(
                   R"({"clipboardChunk":{"serial":1,"type":"text/plain","offset":0,"data":"AAE"}})")
            << QString();
        QTest::newRow("clipboardChunk type number")
            << QByteArrayLiteral(R"({"clipboardChunk":{"serial":1,"type":1,"offset":0,"data":""}})")
            << QString();
        QTest::newRow("clipboardChunk offset fraction")
            << QByteArrayLiteral(
                   R"({"clipboardChunk":{"serial":1,"type":"t","offset":0.5,"data":""}})")
            << QString();
        QTest::newRow("clipboardRefuse unknown reason")
            << QByteArrayLiteral(R"({"clipboardRefuse":{"serial":1,"reason":"busy"}})")
            << QString();
        QTest::newRow("clipboardRefuse payload null")
            << QByteArrayLiteral(R"({"clipboardRefuse":null})") << QString();
        QTest::newRow("edgeSide unknown side")
            << QByteArrayLiteral(R"({"edgeSide":{"side":"behind"}})") << QString();
        QTest::newRow("edgeSide side number")
            << QByteArrayLiteral(R"({"edgeSide":{"side":1}})") << QString();
        // The fraction must lie between 0 and 1, and a value outside is refused rather than
        // clamped to the nearer end.
        QTest::newRow("edgeEnter fraction above 1")
            << QByteArrayLiteral(R"({"edgeEnter":{"fraction":1.5}})") << QString();
        QTest::newRow("edgeReturn fraction negative")
            << QByteArrayLiteral(R"({"edgeReturn":{"fraction":-0.1}})") << QString();
        QTest::newRow("edgeReturn fraction text")
            << QByteArrayLiteral(R"({"edgeReturn":{"fraction":"0.5"}})") << QString();
        QTest::newRow("edgeEnter missing fraction")
            << QByteArrayLiteral(R"({"edgeEnter":{}})") << QString();
    }
    // Both paths must refuse the text: the quick reader by giving no message, and the public
    // decoder with an error whose description is not empty.
    void decode_invalidText_fails() {
        QFETCH(QByteArray, text);
        QFETCH(QString, description);
        // A message from the quick reader for one of these texts would mean that it skips a check
        // the full reader makes.
        QVERIFY(!MessageDecoding::decodeQuick(text));
        const auto result = MessageCodec::decode(text);
        QVERIFY2(std::holds_alternative<DecodeError>(result), qPrintable(describe(result)));
        const QString got = std::get<DecodeError>(result).description;
        QVERIFY(!got.isEmpty());
        if (!description.isEmpty())
            QCOMPARE(got, description);
    }

    void encode_message_compactText_data() {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QByteArray>("expected"); // compared as JSON: member order is free

        QTest::newRow("ping") << Message{msg::Ping{}} << QByteArrayLiteral(R"({"ping":{}})");
        QTest::newRow("activate") << Message{msg::Activate{true}}
                                  << QByteArrayLiteral(R"({"activate":{"_0":true}})");
        QTest::newRow("key")
            << Message{msg::Key{0, true, 256, false}}
            << QByteArrayLiteral(
                   R"({"key":{"code":0,"down":true,"flags":256,"autorepeat":false}})");
        // The scroll doubles are whole numbers, and nlohmann compares -1 and -1.0 as equal, so
        // either spelling by the encoder passes.
        QTest::newRow("scroll")
            << Message{msg::Scroll{sampleScroll()}}
            << QByteArrayLiteral(
                   R"({"scroll":{"_0":{"delta1":-1,"delta2":0,"fixed1":-1,"fixed2":0,"point1":-3,"point2":0,"continuous":0,"scrollPhase":0,"momentumPhase":0,"flags":256}}})");
        // The quotes in the name must come out escaped while the letter ü may stay as it is;
        // parsing both sides evens out such differences.
        QTest::newRow("pairAccept")
            << Message{msg::PairAccept{QStringLiteral("id"), QStringLiteral("Büro \"A\""),
                                       publicKey32()}}
            << QByteArrayLiteral(
                   "{\"pairAccept\":{\"id\":\"id\",\"name\":\"Büro "
                   "\\\"A\\\"\",\"publicKey\":\"4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=\"}}");
    }
    void encode_message_compactText() {
        QFETCH(Message, message);
        QFETCH(QByteArray, expected);
        const auto text = MessageCodec::encode(message);
        QVERIFY(text);
        // Has to be checked on the raw text, because the comparison of parsed values below does
        // not see white space.
        QVERIFY2(!hasWhitespaceOutsideStrings(*text), text->constData());
        QCOMPARE(nlohmann::json::parse(text->toStdString()),
                 nlohmann::json::parse(expected.toStdString()));
    }

    // Looks for the digits in the text itself, since a rounded number would still parse. The colon
    // in front anchors the number's start, so a sign or an extra leading digit is noticed.
    void encode_bigIntegers_writtenExactly() {
        const auto flags = MessageCodec::encode(Message{msg::Flags{1, uint64Max}});
        QVERIFY(flags);
        QVERIFY2(flags->contains(":18446744073709551615"), flags->constData());
        const auto button = MessageCodec::encode(
            Message{msg::MouseButton{int64Max, false, int64Min, 9007199254740993ULL}});
        QVERIFY(button);
        QVERIFY2(button->contains(":9223372036854775807"), button->constData());
        QVERIFY2(button->contains(":-9223372036854775808"), button->constData());
        QVERIFY2(button->contains(":9007199254740993"), button->constData());
        const auto payload = nlohmann::json::parse(button->toStdString()).at("mouseButton");
        // A number written with a decimal point or an exponent would be parsed as floating-point
        // and fail here.
        QVERIFY(payload.at("clicks").is_number_integer() &&
                payload.at("flags").is_number_unsigned());
    }

    void encode_nonFiniteDouble_none_data() {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<Message>("message");
        QTest::newRow("mouseMove dx NaN") << Message{msg::MouseMove{nan, 0}};
        QTest::newRow("mouseMove dy infinite") << Message{msg::MouseMove{1, inf}};
        // Each scroll row changes one field of a fresh sample, so every row tests the check of a
        // single field.
        ScrollData s1 = sampleScroll();
        s1.fixed1 = -inf;
        QTest::newRow("scroll fixed1 -infinite") << Message{msg::Scroll{s1}};
        ScrollData s2 = sampleScroll();
        s2.fixed2 = nan;
        QTest::newRow("scroll fixed2 NaN") << Message{msg::Scroll{s2}};
        QTest::newRow("edgeEnter fraction NaN") << Message{msg::EdgeEnter{nan}};
        // A finite value, refused because of its range: the encoder applies the same limits to the
        // fraction as the decoder.
        QTest::newRow("edgeReturn fraction above 1") << Message{msg::EdgeReturn{2}};
    }
    void encode_nonFiniteDouble_none() {
        QFETCH(Message, message);
        QVERIFY(!MessageCodec::encode(message));
    }

    // Has at least one row for each case, with values at the edges of the fields. A new case needs
    // a row here, its key, and a decision on whether the quick reader handles it.
    void roundTrip_everyCase_equal_data() {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("quick"); // whether the quick reader takes the encoded text
        // Collects what strings can get wrong: characters that need escaping, two-byte and
        // four-byte UTF-8, and a NUL. The z behind the NUL shows that the string is not cut off
        // there. The rows that use it are those the quick reader declines.
        const QString awkward =
            QStringLiteral("a/b\\c\"d\u0001\t\n\u007f\u00e9\U0001F600 </script>") + QChar(u'\0') +
            u'z';
        QTest::newRow("pairRequest")
            << Message{msg::PairRequest{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                        awkward, publicKey32()}}
            << QByteArrayLiteral("pairRequest") << false;
        // 256 bytes leave a remainder of 1 when divided by 3, so the key ends in two padding
        // characters.
        QTest::newRow("pairAccept") << Message{msg::PairAccept{QString(), QString(), allBytes()}}
                                    << QByteArrayLiteral("pairAccept") << true;
        QTest::newRow("hello") << Message{msg::Hello{awkward}} << QByteArrayLiteral("hello")
                               << false;
        QTest::newRow("activate") << Message{msg::Activate{true}} << QByteArrayLiteral("activate")
                                  << true;
        QTest::newRow("requestRelease")
            << Message{msg::RequestRelease{}} << QByteArrayLiteral("requestRelease") << true;
        QTest::newRow("requestControl")
            << Message{msg::RequestControl{}} << QByteArrayLiteral("requestControl") << true;
        QTest::newRow("unpair") << Message{msg::Unpair{}} << QByteArrayLiteral("unpair") << true;
        QTest::newRow("ping") << Message{msg::Ping{}} << QByteArrayLiteral("ping") << true;
        QTest::newRow("key") << Message{msg::Key{65535, true, uint64Max, true}}
                             << QByteArrayLiteral("key") << true;
        // The highest and the lowest bit together: a signed integer would make this negative, and
        // a double would lose the last bit.
        QTest::newRow("flags") << Message{msg::Flags{58, (1ULL << 63) | 1}}
                               << QByteArrayLiteral("flags") << true;
        // Neither value is exact in decimal, so the encoder must write enough digits for the same
        // double to come back.
        QTest::newRow("mouseMove")
            << Message{msg::MouseMove{0.1, -1e-300}} << QByteArrayLiteral("mouseMove") << true;
        // The largest and the smallest positive double must survive without turning into infinity
        // or zero.
        QTest::newRow("mouseMove extremes")
            << Message{msg::MouseMove{std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::denorm_min()}}
            << QByteArrayLiteral("mouseMove") << true;
        QTest::newRow("mouseButton")
            << Message{msg::MouseButton{int64Min, true, int64Max, 9007199254740993ULL}}
            << QByteArrayLiteral("mouseButton") << true;
        QTest::newRow("scroll") << Message{msg::Scroll{ScrollData{int64Min, int64Max, 1.0 / 3.0,
                                                                  -2.5e-8, -7, 7, 1, 128, 3,
                                                                  uint64Max}}}
                                << QByteArrayLiteral("scroll") << true;
        QTest::newRow("systemDefined") << Message{msg::SystemDefined{-32768, int64Min, int64Max}}
                                       << QByteArrayLiteral("systemDefined") << true;
        QTest::newRow("releaseAll")
            << Message{msg::ReleaseAll{}} << QByteArrayLiteral("releaseAll") << true;
        QTest::newRow("extensions")
            << Message{msg::Extensions{
                   {{QStringLiteral("clipboard"), 1}, {QStringLiteral("z"), 4294967295U}}}}
            << QByteArrayLiteral("extensions") << true;
        QTest::newRow("extensions, awkward name")
            << Message{msg::Extensions{{{awkward, 0}}}} << QByteArrayLiteral("extensions") << false;
        QTest::newRow("clipboardOffer")
            << Message{msg::ClipboardOffer{
                   4294967295U,
                   msg::ClipboardSelection::clipboard,
                   {{QStringLiteral("text/plain"), 16777216}, {QStringLiteral("text/html"), 0}}}}
            << QByteArrayLiteral("clipboardOffer") << true;
        QTest::newRow("clipboardFetch")
            << Message{msg::ClipboardFetch{0}} << QByteArrayLiteral("clipboardFetch") << true;
        // 76800 bytes of data, 102400 characters as Base64, so longer input goes through the quick
        // reader as well.
        QTest::newRow("clipboardChunk")
            << Message{msg::ClipboardChunk{9, QStringLiteral("image/png"), 4294967295U,
                                           allBytes().repeated(300)}}
            << QByteArrayLiteral("clipboardChunk") << true;
        QTest::newRow("clipboardRefuse")
            << Message{msg::ClipboardRefuse{3, msg::ClipboardRefusal::tooLarge}}
            << QByteArrayLiteral("clipboardRefuse") << true;
        QTest::newRow("edgeSide") << Message{msg::EdgeSide{msg::ScreenSide::below}}
                                  << QByteArrayLiteral("edgeSide") << true;
        QTest::newRow("edgeEnter")
            << Message{msg::EdgeEnter{1.0 / 3.0}} << QByteArrayLiteral("edgeEnter") << true;
        QTest::newRow("edgeReturn")
            << Message{msg::EdgeReturn{0}} << QByteArrayLiteral("edgeReturn") << true;
    }
    void roundTrip_everyCase_equal() {
        QFETCH(Message, message);
        QFETCH(QByteArray, key);
        // The key in the table is written by hand, which pins the name used on the wire
        // independently of the encoder.
        QCOMPARE(QByteArray(MessageCodec::caseKey(message)), key);
        const auto text = MessageCodec::encode(message);
        QVERIFY(text);
        QVERIFY2(!hasWhitespaceOutsideStrings(*text), text->constData());
        const auto doc = nlohmann::json::parse(text->toStdString());
        // The text must be one object with a single member, the case key, whose value is an object
        // even for cases without fields.
        QVERIFY(doc.is_object() && doc.size() == 1 && doc.contains(key.toStdString()) &&
                doc.begin()->is_object());
        const auto back = MessageCodec::decode(*text);
        QVERIFY2(std::holds_alternative<Message>(back), qPrintable(describe(back)));
        QVERIFY2(std::get<Message>(back) == message, text->constData());
        QFETCH(bool, quick);
        const auto quickBack = MessageDecoding::decodeQuick(*text);
        // Compares in both directions. A quick reader that stops taking ordinary text would still
        // give right results through the full one, and only this check would show it.
        QCOMPARE(quickBack.has_value(), quick);
        if (quickBack)
            QVERIFY(*quickBack == message);
    }

    void roundTrip_publicKeyEveryLength_equal() {
        // Lengths 0 to 40 cover no, one and two padding characters many times over.
        const QByteArray source = allBytes();
        for (int n = 0; n <= 40; ++n) {
            // Takes n bytes from a different place each time. For n = 40 these are bytes 80 to
            // 119, for n = 1 byte 197, so the range stays inside the 256 bytes of the source. A
            // length with remainder 1 gives two padding characters, remainder 2 gives one,
            // remainder 0 none.
            const Message m{msg::PairRequest{QStringLiteral("i"), QStringLiteral("n"),
                                             source.mid(200 - n * 3, n)}};
            const auto text = MessageCodec::encode(m);
            QVERIFY(text);
            const auto back = MessageCodec::decode(*text);
            QVERIFY2(std::holds_alternative<Message>(back) && std::get<Message>(back) == m,
                     text->constData());
        }
    }

    void seedCorpus_everyFile_decodesToItsCase() {
        // The fuzzer starts from these files; a seed that no longer decodes wastes its run.
        const QDir dir(QStringLiteral(TW_MESSAGE_CORPUS));
        const QStringList files = dir.entryList(QDir::Files);
        // One file per alternative of the variant. Together with the name check below, and because
        // file names are unique, no case can be absent; adding a case to Message fails here until
        // its seed exists.
        QCOMPARE(files.size(), static_cast<qsizetype>(std::variant_size_v<Message>));
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const auto result = MessageCodec::decode(file.readAll());
            QVERIFY2(std::holds_alternative<Message>(result),
                     qPrintable(name + u' ' + describe(result)));
            // A seed must be named after the case it decodes to, so the text for ping belongs in
            // ping.json.
            QCOMPARE(QLatin1String(MessageCodec::caseKey(std::get<Message>(result))) +
                         QLatin1String(".json"),
                     name);
        }
    }
};

QTEST_GUILESS_MAIN(TestMessageCodec)
#include "tst_messagecodec.moc"
