#pragma once

#include <QCoreApplication>
#include <QString>

namespace tw {

// Texts for the user are written in English and marked with QT_TRANSLATE_NOOP where they are
// declared; this gives one in the program's language (English when none is installed).
inline QString translated(const char* context, const QString& text) {
    return QCoreApplication::translate(context, text.toUtf8().constData());
}

} // namespace tw
