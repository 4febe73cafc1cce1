#include "api/accounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <command/whitespace.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

bool has_whitespace(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (command::whitespace_at(s, i) != 0) return true;
  return false;
}

// JSON string with the standard escapes; everything else as UTF-8 bytes.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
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
  std::string tmp = dir + "/.accounts.json.XXXXXX";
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

}  // namespace

tarn::Result<std::string, std::string> accounts_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !text::utf8_valid(home)) return tarn::err(std::string("HOME is not set"));
  return std::string(home) + std::string(kFileSuffix);
}

tarn::Result<AccountsFile, std::string> parse(std::string_view text) {
  return state::types::json::decode_text<AccountsFile>(text);
}

std::string render(const AccountsFile& file) {
  std::string out = "{\n  \"accounts\": [";
  for (std::size_t i = 0; i < file.accounts.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += "    {\n      \"url\": ";
    append_json_string(out, file.accounts[i].url);
    out += ",\n      \"password\": ";
    append_json_string(out, file.accounts[i].password);
    out += "\n    }";
  }
  out += file.accounts.empty() ? "]," : "\n  ],";
  out += "\n  \"active\": ";
  if (file.active)
    append_json_string(out, *file.active);
  else
    out += "null";
  out += "\n}";
  return out;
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
  const std::string_view t = command::trim(url);
  if (t.empty()) return tarn::err(std::string("server URL is required"));
  if (has_whitespace(t)) return tarn::err(std::string("server URL cannot contain whitespace"));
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

  auto path = accounts_path();
  if (!path) return tarn::err(std::move(path).error());
  Loaded loaded = load(*path);

  Account account{*url, std::string(password)};
  AccountsFile& file = loaded.file;
  const auto same = std::find_if(file.accounts.begin(), file.accounts.end(),
                                 [&](const Account& a) { return a.url == account.url; });
  if (same != file.accounts.end())
    *same = account;
  else
    file.accounts.push_back(account);
  file.active = account.url;

  const std::string dir = path->substr(0, path->size() - std::string_view("/accounts.json").size());
  if (auto made = make_dirs(dir); !made)
    return tarn::err(fmt::format("failed to create {}: {}", text::utf8_lossy(dir), text::os_error(made.error())));

  const std::string content = render(file);
  if (!text::utf8_valid(content)) return tarn::err(std::string("failed to serialize accounts: text is not valid UTF-8"));

  // Saved logins are never lost silently: a file that cannot be read is kept
  // beside the new one.
  if (loaded.state == FileState::Unreadable) {
    const std::string bad = *path + ".bad";
    if (::rename(path->c_str(), bad.c_str()) != 0) {
      const int e = errno;
      return tarn::err(fmt::format("failed to set aside {}: {}", text::utf8_lossy(*path), text::os_error(e)));
    }
  }
  if (auto written = write_atomically(dir, *path, content); !written)
    return tarn::err(fmt::format("failed to write accounts file: {}", text::os_error(written.error())));
  return account;
}

}  // namespace api::accounts
