#pragma once
// The current user's own folders. Internal to the Windows backend.
#include <string>

namespace qlx::platform::win32 {

// "<local application data>\<name>" of the current user (a folder inside the
// user's profile, which only the user and the system may enter), made when
// missing; empty, with `error`, when it cannot be made.
std::string UserLocalFolder(const std::string& name, std::string& error);

}  // namespace qlx::platform::win32
