#pragma once

#include "avahihandles.h"
#include "avahisession.h"

#include "core/discovery.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace tw::avahi {

// One service in an entry group of its own. Renamed with avahi's alternative name on a
// collision and registered again; withdrawn and re-registered when the daemon goes and returns.
class AvahiAdvertiser final : public QObject,
                              public ServiceAdvertiser,
                              private AvahiSession::Observer {
  public:
    AvahiAdvertiser(std::shared_ptr<AvahiSession> session, const QString& name, const QString& type,
                    std::uint16_t port, const QMap<QString, QString>& txt);
    ~AvahiAdvertiser() override;

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    QString name() const override;

  private:
    void sessionEvent(AvahiSession::Event event) override;
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void registerService();
    void takeAlternativeName();
    void report(State state, std::optional<NetError> error = std::nullopt);

    std::shared_ptr<AvahiSession> session_;
    QByteArray name_;
    QByteArray type_;
    std::uint16_t port_;
    StringListPtr txt_;
    StateHandler stateHandler_;
    EntryGroupPtr group_;
    bool started_ = false;
    bool cancelled_ = false;
};

} // namespace tw::avahi
