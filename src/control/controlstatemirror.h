#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

namespace tw {

class AppState;

// The interface's properties as dynamic properties of the exported object, where the generated
// adaptor reads them. Each is the application state's property of the same name, converted to
// the type the interface gives it (the adaptor's meta-object, from the XML), so the set is
// written only in the XML and in AppState, and a test holds the two equal.
//
// Changes are gathered and sent as one PropertiesChanged per turn of the event loop, and before
// the reply of the call that caused them (flush), so a caller sees the state its call produced.
class ControlStateMirror final : public QObject {
    Q_OBJECT

  public:
    // interface: the generated adaptor's meta-object; its own properties are the interface's.
    ControlStateMirror(AppState& state, const QMetaObject& interface, QDBusConnection bus,
                       bool busIsPrivate);

    // Writes the current values into object and keeps them current. Once, before export.
    void attach(QObject& object);

    // Sends the gathered changes now.
    void flush();

    // A value of the application state in the form the interface sends it.
    static QVariant busValue(const QVariant& value, QMetaType type);

  private Q_SLOTS:
    void onStateChanged();

  private:
    struct Member {
        QByteArray name;
        QMetaProperty source; // the application state's property
        QMetaType type;       // the interface's type
    };

    void update(const Member& member);

    AppState& state_;
    QDBusConnection bus_;
    bool busIsPrivate_ = false;
    QObject* object_ = nullptr;
    QList<Member> members_;
    QTimer flushTimer_;
    QSet<QByteArray> dirty_;
    QVariantMap sent_;
};

} // namespace tw
