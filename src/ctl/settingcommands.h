#pragma once

#include <QString>

namespace tw {

class Ctl;

// mode, login, notifications, clipboard (and its primary selection), edge, shortcut and panel.
class SettingCommands {
  public:
    explicit SettingCommands(Ctl& ctl) : ctl_(ctl) {}

    // mode: the interface's name ("separate", "thisMac", "peer").
    void mode(const QString& mode);
    void login(bool enabled);
    void notifications(bool enabled);
    void clipboard(bool enabled);
    void primarySelection(bool enabled);
    void edgeSwitching(bool enabled);
    void edgeSide(const QString& side);
    void shortcutRecord(const QString& kind);
    void shortcutCancel();
    void panel();

  private:
    // Ends the command when this desktop gives the program no clipboard; true when it does.
    bool clipboardAvailable();
    // Ends the command when edge switching cannot work here; true when it can.
    bool edgeAvailable();

    Ctl& ctl_;
};

} // namespace tw
