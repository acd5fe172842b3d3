#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// One run of wl-paste on a compositor, waited for (bounded) while the event loop serves the
// clipboard that it reads.
struct WlPaste {
    bool finished = false;
    int exitCode = -1;
    QByteArray bytes;

    // Arguments go to wl-paste after --no-newline.
    static WlPaste run(const QProcessEnvironment& env, const QStringList& arguments);
};
