#pragma once

#include "notifier.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QSettings;

namespace tw {

class AppState;

// Tells the user through desktop notifications what happened while the panel was closed:
// paired, pairing failed, the link lost and back. A link that drops and returns within
// seconds, or never stays up, is not worth a notification; only a link that was up for a while
// and stays down is reported, and its return only after such a report.
class Notifications : public QObject {
    Q_OBJECT

  public:
    // Seconds. Tests shorten them.
    struct Intervals {
        // Down this long after being up: reported lost.
        double lostAfter = 10.0;
        // Up this long: counts as up (and is reported back after a loss).
        double settleAfter = 5.0;
    };

    // Settings key; false turns notifications off.
    static inline const QString settingsKey = QStringLiteral("notifications");

    static inline const QString textPaired =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::Notifications", "Paired with %1"));
    static inline const QString textLoginOn = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::Notifications", "Twinhollow now opens at login. You can change this in the panel."));
    static inline const QString textPairingFailed =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::Notifications", "Pairing failed"));
    static inline const QString textLost =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::Notifications", "Connection to %1 lost"));
    static inline const QString textLostBody =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::Notifications", "Trying to reconnect."));
    static inline const QString textBack =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::Notifications", "Connected to %1 again"));

    // The state, notifier and settings must outlive this object.
    Notifications(AppState& state, Notifier& notifier, QSettings& settings, Intervals intervals,
                  QObject* parent = nullptr);
    Notifications(AppState& state, Notifier& notifier, QSettings& settings,
                  QObject* parent = nullptr);

  private:
    void peerChanged();
    void pairingErrorChanged();
    void linkStateChanged();
    void announcePaired();
    void settled();
    void lost();
    void show(Notifier::Topic topic, const QString& summary, const QString& body = QString());

    AppState& state_;
    Notifier& notifier_;
    QSettings& settings_;
    const Intervals intervals_;
    bool hadPeer_ = false;
    bool loginBeforePairing_ = false;
    // The link stayed up long enough that losing it is news.
    bool stable_ = false;
    bool lostShown_ = false;
    QTimer settleTimer_;
    QTimer lostTimer_;
};

} // namespace tw
