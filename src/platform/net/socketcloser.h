#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

namespace tw {

// Takes over a closed connection's socket: lets the last bytes (the close_notify among them)
// leave, and reads what the peer still sends so that closing is not a reset; gives up after a
// grace period. Deletes itself.
class SocketCloser final : public QObject {
  public:
    static void begin(int fd, QByteArray pending);

  private:
    SocketCloser(int fd, QByteArray pending);
    void flush();
    void readRest();
    void finish();

    int fd_;
    QByteArray pending_;
    qsizetype sent_ = 0;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
};

} // namespace tw
