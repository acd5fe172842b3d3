#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// wl-copy in the foreground on a compositor, serving one type until another program takes the
// selection; ended with the object.
class WlCopy {
  public:
    // Arguments go to wl-copy after the type ("--primary").
    bool start(const QProcessEnvironment& env, const QString& type, const QByteArray& bytes,
               const QStringList& arguments = {});
    ~WlCopy();
    bool running() const { return process_.state() != QProcess::NotRunning; }

  private:
    QProcess process_;
};
