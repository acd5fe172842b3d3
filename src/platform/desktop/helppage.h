#pragma once

#include <QLocale>
#include <QString>

namespace tw {

// The permissions help page installed with the program, opened in the desktop's browser at
// one of its sections.
class HelpPage {
  public:
    static inline const QString relativePath = QStringLiteral("twinhollow/help/permissions.html");

    // opener is started with the page's address as its only argument, never through a shell.
    explicit HelpPage(QString pagePath, QString opener = QStringLiteral("xdg-open"));

    // The installed page: beside the program (<prefix>/bin/../share), in the XDG data
    // folders, or in the build tree; empty when none exists. Its translation beside it
    // (permissions.de.html) when there is one in the first of the locale's languages that is
    // not English.
    static QString locate(const QLocale& locale = QLocale(QLocale::English));

    // False when the page is missing or the opener could not be started.
    bool open(const QString& anchor) const;

    const QString& pagePath() const { return pagePath_; }

  private:
    QString pagePath_;
    QString opener_;
};

} // namespace tw
