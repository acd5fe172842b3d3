#pragma once

#include "avahihandles.h"
#include "avahisessionobject.h"

#include "core/discovery.h"

#include <QByteArray>

#include <memory>

namespace tw::avahi {

// One service in an entry group of its own. Renamed with avahi's alternative name on a
// collision and registered again; withdrawn and re-registered when the daemon goes and returns.
class AvahiAdvertiser final : public AvahiSessionObject<ServiceAdvertiser> {
  public:
    AvahiAdvertiser(std::shared_ptr<AvahiSession> session, const QString& name, const QString& type,
                    std::uint16_t port, const QMap<QString, QString>& txt);
    ~AvahiAdvertiser() override;

    QString name() const override;

  private:
    void createObjects() override;
    void freeObjects() override;
    void sessionEvent(AvahiSession::Event event) override;
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void registerService();
    void takeAlternativeName();

    QByteArray name_;
    QByteArray type_;
    std::uint16_t port_;
    StringListPtr txt_;
    EntryGroupPtr group_;
};

} // namespace tw::avahi
