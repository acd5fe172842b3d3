#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;
typedef struct _GSource GSource;

namespace tw {

// Watches one descriptor on this thread's event loop and calls back when it turns readable
// (or hangs up, or fails) and writable. On GLib's loop a source of its own calls straight in:
// an input event's wake-up goes to its handler without a Qt event, the application's notify
// and a signal in between. On any other loop, Qt's socket notifiers. A call back may destroy
// this object.
class FdWatch {
  public:
    FdWatch(int fd, std::function<void()> onReadable, std::function<void()> onWritable = {});
    ~FdWatch();

    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    // What is watched from now on; cheap when nothing changes.
    void watch(bool readable, bool writable);

  private:
    GSource* source_ = nullptr;
    void* tag_ = nullptr;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    bool reading_ = false;
    bool writing_ = false;
};

} // namespace tw
