#include "peername.h"

#include <QTextBoundaryFinder>

namespace tw::PeerName {

namespace {

bool dropped(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return true;
    switch (c) {
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        break;
    }
    // Embeddings and overrides, then isolates: they can make a name read backwards.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString sanitized(const QString& name) {
    // Enough to cut from, however long the name that came in.
    constexpr qsizetype enough = 4 * maxBytes + 1;
    QString kept;
    for (qsizetype i = 0; i < name.size() && kept.size() < enough; ++i) {
        const QChar unit = name.at(i);
        char32_t c = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, name.at(i + 1));
            ++i;
        } else if (unit.isSurrogate()) {
            continue; // a lone half has no character to show
        }
        if (dropped(c) || (kept.isEmpty() && QChar::isSpace(c)))
            continue;
        kept += QString::fromUcs4(&c, 1);
    }
    kept = kept.trimmed();
    if (kept.toUtf8().size() <= maxBytes)
        return kept;

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    qsizetype cut = 0;
    qsizetype bytes = 0;
    qsizetype from = 0;
    for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
        const qsizetype size = kept.mid(from, next - from).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        cut = next;
        from = next;
    }
    return kept.left(cut).trimmed();
}

} // namespace tw::PeerName
