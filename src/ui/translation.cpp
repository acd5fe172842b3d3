#include "translation.h"

namespace tw::Translation {

std::unique_ptr<QTranslator> load(const QLocale& locale) {
    for (const QString& name : locale.uiLanguages()) {
        const QLocale language(name);
        // "C" and "POSIX" are English too.
        if (language.language() == QLocale::English || language.language() == QLocale::C)
            return nullptr;
        auto translator = std::make_unique<QTranslator>();
        for (const QString& file :
             {language.name(), QLocale::languageToCode(language.language())}) {
            if (translator->load(QStringLiteral(":/i18n/twinhollow_") + file))
                return translator;
        }
    }
    return nullptr;
}

QString text(const QTranslator* translator, const char* context, const char* source) {
    if (translator) {
        const QString translated = translator->translate(context, source);
        if (!translated.isEmpty())
            return translated;
    }
    return QString::fromUtf8(source);
}

} // namespace tw::Translation
