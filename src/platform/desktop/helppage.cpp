#include "helppage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace tw {

HelpPage::HelpPage(QString pagePath, QString opener)
    : pagePath_(std::move(pagePath)), opener_(std::move(opener)) {}

namespace {

QString translatedBeside(const QFileInfo& page, const QLocale& locale) {
    for (const QString& name : locale.uiLanguages()) {
        const QLocale language(name);
        if (language.language() == QLocale::English || language.language() == QLocale::C)
            break;
        const QFileInfo translated(page.dir(), page.completeBaseName() + u'.' +
                                                   QLocale::languageToCode(language.language()) +
                                                   u'.' + page.suffix());
        if (translated.isFile() && translated.isReadable())
            return translated.canonicalFilePath();
    }
    return page.canonicalFilePath();
}

} // namespace

QString HelpPage::locate(const QLocale& locale) {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") +
                          relativePath;
    }
    const QString data = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relativePath);
    if (!data.isEmpty())
        candidates << data;
#ifdef TW_BUILD_HELP_DIR
    candidates << QStringLiteral(TW_BUILD_HELP_DIR "/permissions.html");
#endif
    for (const QString& candidate : std::as_const(candidates)) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isReadable())
            return translatedBeside(info, locale);
    }
    return {};
}

bool HelpPage::open(const QString& anchor) const {
    if (pagePath_.isEmpty() || !QFileInfo(pagePath_).isFile())
        return false;
    // The path is made absolute because the opener gets a file URL, which has no folder to be
    // relative to.
    QUrl url = QUrl::fromLocalFile(QFileInfo(pagePath_).absoluteFilePath());
    url.setFragment(anchor);
    return QProcess::startDetached(opener_, {url.toString(QUrl::FullyEncoded)});
}

} // namespace tw
