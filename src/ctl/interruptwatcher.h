#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tw {

// SIGINT and SIGTERM as a Qt signal on the event loop (through a socket pair: a signal handler
// may do nothing but write), so that a waiting command can withdraw what it started.
class InterruptWatcher final : public QObject {
    Q_OBJECT

  public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  Q_SIGNALS:
    void interrupted();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tw
