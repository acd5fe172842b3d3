/*
 * Measures a typed code in the characters a reader sees. `clean` normalises before it cuts, so the
 * limit applies to the normalised text, and `length` counts with the same kind of finder, so an
 * accent never parts from its letter.
 */
#include "pairingdraft.h"

#include "core/pairingcode.h"

#include <QTextBoundaryFinder>

namespace tw {

namespace {
// Position after the first `count` grapheme clusters (or the end).
qsizetype graphemeEnd(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype pos = 0;
    while (seen < count) {
        pos = finder.toNextBoundary();
        // The finder gives -1 once no boundary is left: a text shorter than `count` is kept whole.
        if (pos < 0)
            return text.size();
        ++seen;
    }
    return pos;
}
} // namespace

QString PairingDraft::clean(const QString& text) {
    const QString normalized = PairingCode::normalize(text);
    return normalized.left(graphemeEnd(normalized, PairingCode::length));
}

int PairingDraft::length(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

} // namespace tw
