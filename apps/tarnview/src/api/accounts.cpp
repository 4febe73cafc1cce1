#include "api/accounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tarn/text.hpp>
#include <tarn/utf8.hpp>

#include "api/accounts_store.hpp"
#include "api/api.hpp"
#include "api/files.hpp"
#include "api/text.hpp"
#include "state/types/json_decode.hpp"

namespace state::types::json {

template <>
struct RecordTraits<api::accounts::Account> {
  using T = api::accounts::Account;
  static constexpr Field fields[] = {
      field<&T::url>("url", Rule::Required),
      field<&T::password>("password", Rule::Default),
  };
  static constexpr RecordDesc desc{"Account", fields};
};

template <>
struct RecordTraits<api::accounts::AccountsFile> {
  using T = api::accounts::AccountsFile;
  static constexpr Field fields[] = {
      field<&T::accounts>("accounts", Rule::Required),
      field<&T::active>("active", Rule::Optional),
  };
  static constexpr RecordDesc desc{"AccountsFile", fields};
};

}  // namespace state::types::json

namespace api::accounts {

namespace {

constexpr std::string_view kFileSuffix = "/.tarnwell/accounts.json";
constexpr std::string_view kFileName = "accounts.json";
// Beside the file; its flock serialises saves across processes.
constexpr std::string_view kLockName = ".accounts.lock";
// A save's temporary: this prefix and mkostemp's six letters or digits.
constexpr std::string_view kTempPrefix = ".accounts.json.";
constexpr std::size_t kTempLetters = 6;

// Serialises saves within the process; the folder's flock does it across
// processes (and would alone, but a thread need not hold a descriptor while
// it waits).
std::mutex g_save_mutex;

bool iequals_ascii(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

enum class FileState { Missing, Read, Unreadable };

struct Loaded {
  FileState state = FileState::Missing;
  AccountsFile file;
};

// Reads and parses the file; anything but a missing file that does not give
// an AccountsFile counts as unreadable.
Loaded load(const std::string& path) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {errno == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {FileState::Unreadable, {}};
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {FileState::Unreadable, {}};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto parsed = parse(text);
  if (!parsed) return {FileState::Unreadable, {}};
  return {FileState::Read, std::move(parsed).value()};
}

// Creates `dir` and its missing parents, each accessible to its owner only.
tarn::Result<void, int> make_dirs(const std::string& dir) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string prefix = dir.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return tarn::err(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return tarn::err(errno);
  if (!S_ISDIR(st.st_mode)) return tarn::err(ENOTDIR);
  return {};
}

// Writes a temporary file beside `path` (0600 from its creation), flushes it
// to disk and renames it over `path`: a crash leaves the old file or the new
// one, never a broken one.
tarn::Result<void, int> write_atomically(const std::string& dir, const std::string& path, std::string_view text) {
  std::string tmp = dir + "/" + std::string(kTempPrefix) + std::string(kTempLetters, 'X');
  files::Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return tarn::err(errno);
  auto fail = [&](int e) -> tarn::Result<void, int> {
    fd.reset();
    ::unlink(tmp.c_str());
    return tarn::err(e);
  };
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd.get(), p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int e = fd.close(); e != 0) return fail(e);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here loses nothing.
  files::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return {};
}

bool is_temporary_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempLetters || name.substr(0, kTempPrefix.size()) != kTempPrefix)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kTempPrefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A save that was killed leaves its temporary, passwords and all. Called
// under the folder's lock: every running save holds it, so no temporary
// found then belongs to one.
void remove_stale_temporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!is_temporary_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

// Waits for the folder's lock and holds it while the descriptor lives.
tarn::Result<files::Fd, std::string> lock_folder(const std::string& dir) {
  const std::string lock_path = dir + "/" + std::string(kLockName);
  files::Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  int e = 0;
  if (fd.get() < 0) {
    e = errno;
  } else {
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
  }
  if (e != 0) return tarn::err(fmt::format("failed to lock {}: {}", tarn::utf8::sanitize(lock_path), text::os_error(e)));
  return fd;
}

}  // namespace

tarn::Result<std::string, std::string> accounts_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !tarn::utf8::valid(home)) return tarn::err(std::string("HOME is not set"));
  return std::string(home) + std::string(kFileSuffix);
}

tarn::Result<AccountsFile, std::string> parse(std::string_view text) {
  return state::types::json::decode_text<AccountsFile>(text);
}

tarn::Result<std::string, std::string> render(const AccountsFile& file) {
  using nlohmann::ordered_json;
  ordered_json accounts = ordered_json::array();
  for (const Account& a : file.accounts) {
    ordered_json entry = ordered_json::object();
    entry["url"] = a.url;
    entry["password"] = a.password;
    accounts.push_back(std::move(entry));
  }
  ordered_json root = ordered_json::object();
  root["accounts"] = std::move(accounts);
  root["active"] = file.active ? ordered_json(*file.active) : ordered_json(nullptr);
  try {
    return root.dump(2);
  } catch (const nlohmann::json::type_error&) {
    // The writer's only failure: a text that is not UTF-8, which could not
    // be read back.
    return tarn::err(std::string("text is not valid UTF-8"));
  }
}

std::optional<Account> active_account() {
  auto path = accounts_path();
  if (!path) return std::nullopt;
  Loaded loaded = load(*path);
  if (loaded.state != FileState::Read || !loaded.file.active) return std::nullopt;
  for (const Account& a : loaded.file.accounts)
    if (a.url == *loaded.file.active) return a;
  return std::nullopt;
}

tarn::Result<std::string, std::string> normalize_url(std::string_view url) {
  const std::string_view t = tarn::text::trim(url);
  if (t.empty()) return tarn::err(std::string("server URL is required"));
  if (tarn::text::contains_whitespace(t)) return tarn::err(std::string("server URL cannot contain whitespace"));
  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos) return "http://" + std::string(without_trailing_slashes(t));
  const std::string_view scheme = t.substr(0, sep);
  if (!iequals_ascii(scheme, "http") && !iequals_ascii(scheme, "https"))
    return tarn::err(fmt::format("unsupported URL scheme '{}'", scheme));
  const std::string_view rest = without_trailing_slashes(t.substr(sep + 3));
  if (rest.empty()) return tarn::err(std::string("server URL must include a host"));
  return fmt::format("{}://{}", scheme.size() == 4 ? "http" : "https", rest);
}

tarn::Result<Account, std::string> verify_and_save(std::string_view raw_url, std::string_view password) {
  auto url = normalize_url(raw_url);
  if (!url) return tarn::err(std::move(url).error());
  {
    std::optional<std::string_view> pass;
    if (!password.empty()) pass = password;
    const Api probe(*url, pass, EventSender());
    auto reply = probe.get_json<nlohmann::json>("/api/stats");
    if (!reply) return tarn::err(std::move(reply).error().into_text());
  }

  Account account{std::move(url).value(), std::string(password)};
  if (auto saved = save_account(account); !saved) return tarn::err(std::move(saved).error());
  return account;
}

tarn::Result<void, std::string> save_account(const Account& account) {
  auto path = accounts_path();
  if (!path) return tarn::err(std::move(path).error());
  const std::string dir = path->substr(0, path->size() - kFileName.size() - 1);
  // The folder comes first: it holds the lock.
  if (auto made = make_dirs(dir); !made)
    return tarn::err(fmt::format("failed to create {}: {}", tarn::utf8::sanitize(dir), text::os_error(made.error())));

  // Load, change and write as one step, so that two logins at once (threads
  // or processes) both keep their account.
  std::lock_guard in_process(g_save_mutex);
  auto lock = lock_folder(dir);
  if (!lock) return tarn::err(std::move(lock).error());

  Loaded loaded = load(*path);
  AccountsFile& file = loaded.file;
  const auto same = std::find_if(file.accounts.begin(), file.accounts.end(),
                                 [&](const Account& a) { return a.url == account.url; });
  if (same != file.accounts.end())
    *same = account;
  else
    file.accounts.push_back(account);
  file.active = account.url;

  auto content = render(file);
  if (!content) return tarn::err("failed to serialize accounts: " + std::move(content).error());

  // Saved logins are never lost silently: a file that cannot be read is kept
  // beside the new one.
  if (loaded.state == FileState::Unreadable) {
    const std::string bad = *path + ".bad";
    if (::rename(path->c_str(), bad.c_str()) != 0) {
      const int e = errno;
      return tarn::err(fmt::format("failed to set aside {}: {}", tarn::utf8::sanitize(*path), text::os_error(e)));
    }
  }
  remove_stale_temporaries(dir);
  if (auto written = write_atomically(dir, *path, *content); !written)
    return tarn::err(fmt::format("failed to write accounts file: {}", text::os_error(written.error())));
  return {};
}

}  // namespace api::accounts
