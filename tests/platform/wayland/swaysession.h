#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A headless sway for one test, run as a throwaway user (compositors refuse root), with no
// input devices: the virtual devices under test are the seat's only input.
class SwaySession {
  public:
    ~SwaySession();

    // Starts sway with this configuration and waits, bounded, for its sockets.
    bool start(const QByteArray& config, QString* error);
    // Ends the sway this session started, by its process id, with a bounded wait.
    void stop();
    bool running() const;

    QString waylandSocket() const { return waylandSocket_; }
    QString ipcSocket() const { return ipcSocket_; }
    // The environment a client of this sway needs.
    QProcessEnvironment clientEnvironment() const;
    // Runs swaymsg with these arguments; its output, or none after a failure or 5 s.
    std::optional<QByteArray> swaymsg(const QStringList& arguments) const;

    // One 1280x800 output whose seat lets a window lock the pointer (sway 1.7 locks only with
    // the seat's pointer_constraint set), as remote mode needs.
    static constexpr const char* lockingConfig =
        "output HEADLESS-1 resolution 1280x800 position 0 0\n"
        "seat * pointer_constraint enable\n"
        "default_border none\n"
        "xwayland disable\n";

    static constexpr const char* user = "tw-wayland-test";
    // Makes the throwaway user when it is missing.
    static bool ensureUser(QString* error);

  private:
    QTemporaryDir runtimeDir_{QStringLiteral("/tmp/tw-sway-XXXXXX")};
    std::unique_ptr<QProcess> process_;
    qint64 swayPid_ = 0;
    QString waylandSocket_;
    QString ipcSocket_;
};
