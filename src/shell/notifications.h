// Desktop notifications over the session bus (org.freedesktop.Notifications).
// Any thread; never waits; every failure is ignored.
#pragma once

#include <string>

namespace norv {

void show_notification(const std::string& title, const std::string& body);

}  // namespace norv
