/*
 * Publishes one service in an avahi entry group and puts it back after daemon restarts and name
 * collisions. registerService() does all the adding: it is reached from createObjects(), from the
 * session's running event and from groupCallback() after a collision, and does nothing without a
 * running client or when the group is already filled. Each rename overwrites name_, so name()
 * gives the name tried last, which may differ from the one asked for. Success is known only later,
 * when the group reports that it is established.
 */
#include "avahiadvertiser.h"

#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

namespace tw::avahi {
namespace {

// Enough for any run of collisions that is not a fault; avahi counts "#2", "#3", ... itself.
constexpr int kMaxLocalRenames = 20;

// DNS labels hold at most 63 bytes; a longer computer name is cut at a character boundary.
QByteArray serviceLabel(const QString& name) {
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= AVAHI_LABEL_MAX - 1)
        return utf8;
    // The size is above 63 here, so utf8[63], the first byte to be dropped, exists. While that
    // byte is a continuation byte (10xxxxxx), cutting there would split a character, so the cut
    // moves back. With 62 ASCII letters and then "é", byte 63 is a continuation byte and byte 62 a
    // lead byte, so 62 bytes stay.
    qsizetype cut = AVAHI_LABEL_MAX - 1;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    return utf8;
}

} // namespace

AvahiAdvertiser::AvahiAdvertiser(std::shared_ptr<AvahiSession> session, const QString& name,
                                 const QString& type, std::uint16_t port,
                                 const QMap<QString, QString>& txt)
    : AvahiSessionObject(std::move(session)), name_(serviceLabel(name)), type_(type.toUtf8()),
      port_(port) {
    AvahiStringList* list = nullptr;
    // Each call returns the new head of the list, which must replace the old one. An empty map
    // leaves the list null, avahi's form of an empty list.
    for (auto it = txt.constBegin(); it != txt.constEnd(); ++it)
        list = avahi_string_list_add_pair(list, it.key().toUtf8().constData(),
                                          it.value().toUtf8().constData());
    txt_.reset(list);
}

AvahiAdvertiser::~AvahiAdvertiser() {
    // Called here because the base destructor can no longer reach this override.
    freeObjects();
}

void AvahiAdvertiser::createObjects() {
    registerService();
}

void AvahiAdvertiser::freeObjects() {
    group_.reset(); // freeing the group withdraws the service (goodbye packets)
}

QString AvahiAdvertiser::name() const {
    return QString::fromUtf8(name_);
}

void AvahiAdvertiser::sessionEvent(AvahiSession::Event event) {
    switch (event) {
    case AvahiSession::Event::running:
        if (active())
            registerService();
        break;
    case AvahiSession::Event::registering:
        // The daemon dropped our records; add them again once it runs.
        if (group_)
            avahi_entry_group_reset(group_.get());
        break;
    case AvahiSession::Event::lost:
        if (group_) {
            group_.reset();
            if (active())
                report(State::waiting, session_->notRunningReason());
        }
        break;
    }
}

void AvahiAdvertiser::registerService() {
    AvahiClient* client = session_->runningClient();
    if (!client)
        return;
    if (!group_) {
        group_.reset(avahi_entry_group_new(client, &AvahiAdvertiser::groupCallback, this));
        if (!group_) {
            report(State::failed, AvahiSession::errorOf(avahi_client_errno(client)));
            return;
        }
    }
    // A filled group needs nothing more. After a reset, by the registering event or by a
    // collision, it is empty and gets the service again.
    if (!avahi_entry_group_is_empty(group_.get()))
        return;
    // Each local collision moves name_ on, as from "Desk" to "Desk #2", and retries in the same
    // group. After 20 collisions the loop ends and the failure below is reported.
    for (int attempt = 0; attempt < kMaxLocalRenames; ++attempt) {
        const int r = avahi_entry_group_add_service_strlst(
            group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            name_.constData(), type_.constData(), nullptr, nullptr, port_, txt_.get());
        if (r == AVAHI_ERR_COLLISION) {
            // Another service of this machine holds the name.
            takeAlternativeName();
            continue;
        }
        if (r < 0) {
            group_.reset();
            report(State::failed, AvahiSession::errorOf(r));
            return;
        }
        // A successful commit only starts the registration; groupCallback() later reports ready or
        // handles a collision on the network.
        const int c = avahi_entry_group_commit(group_.get());
        if (c < 0) {
            group_.reset();
            report(State::failed, AvahiSession::errorOf(c));
        }
        return;
    }
    group_.reset();
    report(State::failed, AvahiSession::errorOf(AVAHI_ERR_COLLISION));
}

void AvahiAdvertiser::takeAlternativeName() {
    CharPtr alternative(avahi_alternative_service_name(name_.constData()));
    if (alternative)
        name_ = QByteArray(alternative.get());
}

void AvahiAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                    void* userdata) {
    auto* self = static_cast<AvahiAdvertiser*>(userdata);
    // Called from inside avahi_entry_group_new, before group_ holds it.
    if (self->group_ && self->group_.get() != group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->report(State::ready);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host on the link holds the name: take the next one and register again.
        self->takeAlternativeName();
        avahi_entry_group_reset(group);
        self->registerService();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        self->report(State::failed, AvahiSession::errorOf(
                                        avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

} // namespace tw::avahi
