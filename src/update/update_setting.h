#pragma once
// Whether the window asks the update server at start. A distribution updates its packages itself,
// so its package ships a system-wide settings file that turns the check off; a user's own file can
// turn it on again.

namespace vantrel::update {

// False when the settings ("check" in the group "update" of ~/.config/vantrel/vantrel.conf, else of
// the system-wide /etc/xdg/vantrel/vantrel.conf) say "false"; any other value, or none, is true.
bool StartupUpdateCheckWanted();

}  // namespace vantrel::update
