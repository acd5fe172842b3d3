#pragma once

#include <QTimer>

#include <functional>
#include <memory>

typedef struct _GSource GSource;

namespace tw {

// Runs a function at this thread's next event-loop turn: once the loop has dispatched what
// woke it, and before it waits again. On the GLib loop this is a source of its own that is
// ready while a run is asked for, so asking costs a flag, no timer and no wake-up; on any other
// loop a zero timer. The function may destroy this object.
class NextTurn {
  public:
    explicit NextTurn(std::function<void()> run);
    ~NextTurn();

    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;

    // Asks for one run; asking again before it comes changes nothing.
    void request();
    void cancel();

  private:
    GSource* source_ = nullptr;
    std::unique_ptr<QTimer> timer_;
};

} // namespace tw
