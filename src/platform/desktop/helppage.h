#pragma once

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
    // folders, or in the build tree; empty when none exists.
    static QString locate();

    // False when the page is missing or the opener could not be started.
    bool open(const QString& anchor) const;

    const QString& pagePath() const { return pagePath_; }

  private:
    QString pagePath_;
    QString opener_;
};

} // namespace tw
