#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace tw {

// Whether the desktop asks for dark colours: the freedesktop appearance setting
// (org.freedesktop.portal.Settings, "color-scheme") where a portal answers with a preference,
// otherwise the lightness of the application palette's window colour.
class ColorSchemeWatcher final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

  public:
    explicit ColorSchemeWatcher(QDBusConnection bus, QObject* parent = nullptr);

    bool dark() const { return dark_; }

    // The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    static std::optional<bool> darkFromPortalValue(uint value);

  Q_SIGNALS:
    void darkChanged(bool dark);

  private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    void readPortal();
    void takePortalValue(const QVariant& value);
    void update();
    static bool paletteIsDark();

    QDBusConnection bus_;
    std::optional<bool> portalDark_;
    bool dark_ = false;
};

} // namespace tw
