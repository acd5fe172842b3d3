#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <memory>

namespace tw::Translation {

// The program's texts in the first of the locale's languages that has a translation built into
// the program (the system locale reads LANGUAGE, then LC_ALL, LC_MESSAGES and LANG). Null when
// English comes first, since the texts are written in English, or when none has one.
std::unique_ptr<QTranslator> load(const QLocale& locale);

// For the few texts needed before the application object exists, when no translator can be
// installed yet; English without a translator.
QString text(const QTranslator* translator, const char* context, const char* source);

} // namespace tw::Translation
