#pragma once
// The save step of the login, without the check against the monitor.
// Internal to the monitor client (its tests use it to race saves).
#include <string>

#include <tarn/result.hpp>

#include "api/accounts.hpp"

namespace api::accounts {

// Records `account` in the accounts file as the active one, replacing the
// account with the same url in place or appending it. Load, change and write
// run under a lock held across threads (a mutex) and processes (flock on
// ".accounts.lock" in the folder); under it, temporaries of saves that were
// killed are removed. Errors are the login form's texts.
tarn::Result<void, std::string> save_account(const Account& account);

}  // namespace api::accounts
