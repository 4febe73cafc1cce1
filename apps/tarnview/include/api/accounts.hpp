#pragma once
// The saved logins: ".tarnwell/accounts.json" under HOME, with the active
// one, and the login step that proves an address before saving it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarn/result.hpp>

namespace api::accounts {

struct Account {
  std::string url;       // normalised base address: lower-case scheme, no trailing "/"
  std::string password;  // as typed; may be empty

  friend bool operator==(const Account&, const Account&) = default;
};

struct AccountsFile {
  std::vector<Account> accounts;
  std::optional<std::string> active;  // the url of the active account

  friend bool operator==(const AccountsFile&, const AccountsFile&) = default;
};

// HOME followed by "/.tarnwell/accounts.json", or "HOME is not set".
tarn::Result<std::string, std::string> accounts_path();

// The saved active account; none on any problem (no HOME, no file, a file
// that cannot be read or parsed, no active url, no account with it).
std::optional<Account> active_account();

// Normalises the typed address, proves it with one GET "/api/stats" (the
// password goes in the header only when it is not empty) and saves the
// account as the active one. Blocks: call it on a worker thread.
tarn::Result<Account, std::string> verify_and_save(std::string_view url, std::string_view password);

// The address as it is saved: trimmed, scheme checked and lower-cased
// ("http://" when none is typed), trailing "/" removed. Errors are texts for
// the login form.
tarn::Result<std::string, std::string> normalize_url(std::string_view url);

// The file's text as it is written: two blanks per level, no final line
// feed. Fails only for text that is not UTF-8.
tarn::Result<std::string, std::string> render(const AccountsFile& file);

// Reads a file's text by the file's rules; the error is the decoder's text.
tarn::Result<AccountsFile, std::string> parse(std::string_view text);

}  // namespace api::accounts
