#include "globalshortcutsportal.h"

#include "core/logging.h"
#include "input/inputevent.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>

#include <xkbcommon/xkbcommon.h>

#include <utility>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace tw {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Keys whose trigger name is no character: the keysym names, by wire key code.
constexpr std::pair<std::uint16_t, const char*> namedKeys[] = {
    {53, "Escape"},  {49, "space"}, {36, "Return"},   {48, "Tab"},        {51, "BackSpace"},
    {117, "Delete"}, {123, "Left"}, {124, "Right"},   {125, "Down"},      {126, "Up"},
    {115, "Home"},   {119, "End"},  {116, "Page_Up"}, {121, "Page_Down"}, {122, "F1"},
    {120, "F2"},     {99, "F3"},    {118, "F4"},      {96, "F5"},         {97, "F6"},
    {98, "F7"},      {100, "F8"},   {101, "F9"},      {109, "F10"},       {103, "F11"},
    {111, "F12"},
};

QString keysymName(std::uint16_t keyCode, const KeyLayoutTranslator& layout) {
    for (const auto& [code, name] : namedKeys) {
        if (code == keyCode)
            return QString::fromLatin1(name);
    }
    const std::optional<QString> text = layout ? layout(keyCode) : std::nullopt;
    if (!text || text->isEmpty())
        return {};
    const QList<uint> ucs4 = text->toLower().toUcs4();
    const xkb_keysym_t sym = xkb_utf32_to_keysym(ucs4.front());
    char name[64];
    if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0)
        return {};
    return QString::fromLatin1(name);
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    connection_.connect(PortalRequest::service, PortalRequest::path, interface,
                        QStringLiteral("Activated"), this,
                        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    connection_.connect(PortalRequest::service, PortalRequest::path, interface,
                        QStringLiteral("ShortcutsChanged"), this,
                        SLOT(onShortcutsChanged(QDBusMessage)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() = default;

QString GlobalShortcutsPortal::preferredTrigger(const Hotkey& hotkey,
                                                const KeyLayoutTranslator& layout) {
    const QString key = keysymName(hotkey.keyCode, layout);
    if (key.isEmpty())
        return {};
    QString trigger;
    const std::pair<std::uint64_t, const char*> modifiers[] = {
        {EventFlag::control, "CTRL+"},
        {EventFlag::option, "ALT+"},
        {EventFlag::shift, "SHIFT+"},
        {EventFlag::command, "LOGO+"},
    };
    for (const auto& [bit, name] : modifiers) {
        if (hotkey.modifiers & bit)
            trigger += QLatin1String(name);
    }
    return trigger + key;
}

void GlobalShortcutsPortal::bind(const HotkeyTable& hotkeys,
                                 const std::map<HotkeyKind, QString>& descriptions,
                                 const KeyLayoutTranslator& layout) {
    QList<PortalShortcut> list;
    for (const HotkeyKind kind : HotkeyKinds::allCases) {
        const auto description = descriptions.find(kind);
        QVariantMap properties{{QStringLiteral("description"), description != descriptions.end()
                                                                   ? description->second
                                                                   : shortcutId(kind)}};
        const auto hotkey = hotkeys.find(kind);
        if (hotkey != hotkeys.end()) {
            const QString trigger = preferredTrigger(hotkey->second, layout);
            if (!trigger.isEmpty())
                properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        list.append({shortcutId(kind), properties});
    }
    ++attempt_;
    session_.reset();
    setState(State::binding);
    const QVariant shortcuts = QVariant::fromValue(list);
    QDBusMessage get = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path,
                                                      propertiesInterface, QStringLiteral("Get"));
    get.setArguments({interface, QStringLiteral("version")});
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(get), this);
    const unsigned attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt, shortcuts] {
        watcher->deleteLater();
        if (attempt != attempt_)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcInput) << "no GlobalShortcuts portal:" << reply.error().name();
            setState(State::absent);
            return;
        }
        version_ = reply.value().variant().toUInt();
        createSession(shortcuts);
    });
}

void GlobalShortcutsPortal::createSession(const QVariant& shortcuts) {
    const unsigned attempt = attempt_;
    PortalRequest::send(
        connection_, interface, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}, this,
        [this, attempt, shortcuts](PortalRequest::Response response, const QVariantMap& results) {
            if (attempt != attempt_)
                return;
            const QString handle = results.value(QStringLiteral("session_handle")).toString();
            if (response != PortalRequest::Response::success || handle.isEmpty()) {
                setState(State::refused);
                return;
            }
            session_ = std::make_unique<PortalSession>(connection_, handle);
            connect(session_.get(), &PortalSession::closed, this,
                    [this] { setState(State::ended); });
            bindShortcuts(shortcuts);
        });
}

void GlobalShortcutsPortal::bindShortcuts(const QVariant& shortcuts) {
    const unsigned attempt = attempt_;
    PortalRequest::send(
        connection_, interface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(session_->objectPath()), shortcuts, QString()}, {}, this,
        [this, attempt](PortalRequest::Response response, const QVariantMap& results) {
            if (attempt != attempt_)
                return;
            if (response != PortalRequest::Response::success) {
                qCInfo(lcInput) << "the desktop did not take the shortcuts";
                session_.reset();
                setState(State::refused);
                return;
            }
            takeTriggers(results.value(QStringLiteral("shortcuts")));
            setState(State::bound);
        });
}

void GlobalShortcutsPortal::configure() {
    if (!canConfigure())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path, interface,
                                       QStringLiteral("ConfigureShortcuts"));
    call.setArguments({QVariant::fromValue(session_->objectPath()), QString(), QVariantMap()});
    connection_.send(call);
}

void GlobalShortcutsPortal::takeTriggers(const QVariant& shortcuts) {
    QList<PortalShortcut> list;
    if (shortcuts.canConvert<QDBusArgument>())
        shortcuts.value<QDBusArgument>() >> list;
    else
        list = shortcuts.value<QList<PortalShortcut>>();
    std::map<HotkeyKind, QString> triggers;
    for (const PortalShortcut& shortcut : list) {
        const auto kind = HotkeyKinds::fromRawValue(shortcut.id);
        const QString trigger =
            shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        if (kind && !trigger.isEmpty())
            triggers[*kind] = trigger;
    }
    if (triggers == triggers_)
        return;
    triggers_ = std::move(triggers);
    Q_EMIT triggersChanged();
}

void GlobalShortcutsPortal::onActivated(const QDBusObjectPath& session, const QString& id,
                                        qulonglong, const QVariantMap&) {
    if (state_ != State::bound || !session_ || session.path() != session_->path())
        return;
    if (const auto kind = HotkeyKinds::fromRawValue(id))
        Q_EMIT activated(*kind);
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (!session_ || arguments.size() != 2 ||
        arguments.at(0).value<QDBusObjectPath>().path() != session_->path())
        return;
    takeTriggers(arguments.at(1));
}

void GlobalShortcutsPortal::setState(State state) {
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT stateChanged();
}

} // namespace tw
