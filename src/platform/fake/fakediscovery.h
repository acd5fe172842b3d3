#pragma once

#include "core/discovery.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

// Service discovery in memory, for tests. One FakeDiscovery stands for one local network:
// give the same object to both sides of a test and each side's browsers see the other side's
// advertised services (and their own, as on a real network).
//
// - An advertiser takes part once started and until cancelled or destroyed. A name already in
//   use for the same type becomes "Name #2", "Name #3", ... ; name() tells the one in use.
// - Every running browser of a type receives the complete current result set, later on the
//   event loop, once after start and again after every change (an advertiser started or gone,
//   a result injected or removed). Each result is Endpoint{name, type, host, port, -1} with
//   host "127.0.0.1" (see setHost) and the advertised TXT map, so a connection made with a real
//   TlsNetwork on 127.0.0.1 reaches a listener whose port was advertised.
// - Tests can add raw results (without TXT, without "id", on another port), make browsers or
//   advertisers fail or wait, and make the next browser or advertiser fail on start.
// - States go setup -> ready on start; cancelled on cancel (reported only to a handler still
//   installed); every report runs later on the event loop, never inside the call.
//
// The FakeDiscovery must outlive every advertiser and browser made from it.
class FakeDiscovery final : public Discovery {
  public:
    FakeDiscovery();
    ~FakeDiscovery() override;

    std::unique_ptr<ServiceAdvertiser> advertiser(const QString& name, const QString& type,
                                                  std::uint16_t port,
                                                  const QMap<QString, QString>& txt) override;
    std::unique_ptr<ServiceBrowser> browser(const QString& type) override;
    bool isRunning() const override { return running_; }
    void watchRunning(std::function<void(bool running)> handler) override;
    // Tells the watchers, later on the event loop; advertisers and browsers are not touched
    // (make them wait with failBrowsers and failAdvertisers).
    void setRunning(bool running);

    // Address put into the endpoints of advertised services.
    void setHost(const QString& host) { host_ = host; }

    // A result that no advertiser of ours stands behind; returns a handle for removeResult.
    int injectResult(const BrowseResult& result);
    void removeResult(int handle);

    // Every running browser (advertiser) of the type reports the state, which should be
    // waiting or failed; a failed browser delivers no more results.
    void failBrowsers(const QString& type, ServiceBrowser::State state, const NetError& error);
    void failAdvertisers(const QString& type, ServiceAdvertiser::State state,
                         const NetError& error);
    // The next browser (advertiser) of the type that starts reports failed with the error
    // instead of ready.
    void failNextBrowser(const QString& type, const NetError& error);
    void failNextAdvertiser(const QString& type, const NetError& error);

    // The complete current result set of a type, as a browser would receive it.
    QList<BrowseResult> results(const QString& type) const;
    int advertiserCount(const QString& type) const;
    int browserCount(const QString& type) const;

    class Advertiser;
    class Browser;

  private:
    friend class Advertiser;
    friend class Browser;

    void changed(const QString& type);
    bool nameTaken(const QString& name, const QString& type) const;

    QString host_ = QStringLiteral("127.0.0.1");
    QList<Advertiser*> advertisers_; // started and running
    QList<Browser*> browsers_;       // started and running
    struct Injected {
        int handle;
        BrowseResult result;
    };
    QList<Injected> injected_;
    int nextHandle_ = 1;
    QMap<QString, NetError> nextBrowserFailure_;
    QMap<QString, NetError> nextAdvertiserFailure_;
    bool running_ = true;
    QList<std::function<void(bool)>> runningHandlers_;
    QObject context_;
};

} // namespace tw
