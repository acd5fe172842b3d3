#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace tw {

// Hands bytes to a program that pastes, through the descriptor it gave, without blocking the
// event loop: a 16 MB image goes out as fast as the reader takes it while input keeps flowing.
// The writer deletes itself once everything is written, the reader has gone, or the reader
// has taken nothing for a while.
class PipeWriter final : public QObject {
  public:
    // Takes ownership of fd.
    static void start(int fd, QByteArray bytes, QObject* parent);
    ~PipeWriter() override;

  private:
    PipeWriter(int fd, QByteArray bytes, QObject* parent);
    void write();
    void finish();

    int fd_;
    const QByteArray bytes_;
    qsizetype written_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer stall_;
};

} // namespace tw
