#pragma once

namespace tw {

// The application's identifier: the Secret Service "service" attribute and the D-Bus names.
inline constexpr char kAppId[] = "org.twinhollow.Twinhollow";

} // namespace tw
