#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tw {

// One program per user session: the first start listens on a socket in the session's runtime
// folder; a later start finds it, asks the first one to open its panel, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket for this user session: in $XDG_RUNTIME_DIR, else in a folder private to this
    // user, named after the machine.
    static QString defaultSocketPath();

    // True when this is the first instance (it now listens); false when another one runs and
    // has been asked to open its panel.
    bool claim();

  Q_SIGNALS:
    void openRequested();

  private:
    QString path_;
    QLocalServer* server_ = nullptr;
};

} // namespace tw
