#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <map>

// Another program on a compositor holding several types at once (a password manager's
// password and its hint, say); ended with the object.
class ClipboardOwnerProcess {
  public:
    // Waits, bounded, until it owns the selection.
    // The content by type, as a Clipboard holds it.
    bool start(const QProcessEnvironment& env, const std::map<QString, QByteArray>& content);
    ~ClipboardOwnerProcess();

  private:
    QProcess process_;
};
