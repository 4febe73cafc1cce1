// The accounts file and the login check.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "api/accounts.hpp"
#include "api/accounts_store.hpp"
#include "api_support.hpp"

namespace {

using namespace api_test;
namespace acc = api::accounts;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, and opening truncates, so a second call on one path
// replaces the content instead of adding to it.
void spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type, so a
// match with 0600 also proves none of those three is set. A failed stat leaves the zeroed struct,
// which gives 0.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// HOME points at a fresh folder for each test.
class ApiAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer getenv gave. The
    // optional tells an unset HOME from an empty one, so TearDown can restore either.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  // Built from home_, not from the environment, so it still names the test's own folder after a
  // test has changed or unset HOME.
  std::string dir() const { return home_ + "/.tarnwell"; }
  // The names in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string file() const { return dir() + "/accounts.json"; }
  void write_file(const std::string& content) {
    fs::create_directories(dir());
    spit(file(), content);
  }

  // Must stay declared before home_, which is initialised from its path.
  TempDir home_dir_;
  const std::string home_ = home_dir_.path();
  std::optional<std::string> old_home_;
};

TEST(ApiAccountsUrl, Normalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "!server URL is required"},
      {" \t\u3000 ", "!server URL is required"},
      {"a b", "!server URL cannot contain whitespace"},
      {"http://a\u00a0b", "!server URL cannot contain whitespace"},
      {"ftp://x", "!unsupported URL scheme 'ftp'"},
      {"://x", "!unsupported URL scheme ''"},
      {"Ftp://x", "!unsupported URL scheme 'Ftp'"},
      {"http:///", "!server URL must include a host"},
      {"HTTPS://", "!server URL must include a host"},
      {"HTTPS://Host.Example//", "https://Host.Example"},
      {"HtTp://h:1/api/", "http://h:1/api"},
      {" \thttp://h\n", "http://h"},
      {"localhost:18081/", "http://localhost:18081"},
      {"///", "http://"},
      {"h://x://y", "!unsupported URL scheme 'h'"},
  };
  for (auto [in, want] : cases) {
    auto r = acc::normalize_url(in);
    const std::string got = r ? *r : "!" + r.error();
    EXPECT_EQ(got, want) << "[" << in << "]";
  }
}

TEST(ApiAccountsFile, WrittenForm) {
  acc::AccountsFile f;
  f.accounts = {{"http://a", "p\"w\\\n\x01/\u00e9"}, {"https://b", ""}};
  f.active = "https://b";
  EXPECT_EQ(*acc::render(f),
            "{\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"url\": \"http://a\",\n"
            "      \"password\": \"p\\\"w\\\\\\n\\u0001/\u00e9\"\n"
            "    },\n"
            "    {\n"
            "      \"url\": \"https://b\",\n"
            "      \"password\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"active\": \"https://b\"\n"
            "}");
  auto back = acc::parse(*acc::render(f));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, f);
}

TEST(ApiAccountsFile, WrittenFormEdges) {
  acc::AccountsFile none;
  EXPECT_EQ(*acc::render(none), "{\n  \"accounts\": [],\n  \"active\": null\n}");
  acc::AccountsFile odd;
  // Marks the edge of escaping: 0x1f is the last control character written as an escape, while
  // 0x7f, U+2028 and characters beyond the 16-bit range are written raw.
  odd.accounts = {{"http://\x7f", "\x1f\u2028\U0001F600"}};
  odd.active = "http://\x7f";
  EXPECT_EQ(*acc::render(odd),
            "{\n  \"accounts\": [\n    {\n      \"url\": \"http://\x7f\",\n      \"password\": "
            "\"\\u001f\u2028\U0001F600\"\n    }\n  ],\n  \"active\": \"http://\x7f\"\n}");
  acc::AccountsFile bad;
  // 0xff occurs in no valid UTF-8 text. Rendering has to fail here, since the parser refuses a
  // file with such a byte.
  bad.accounts = {{"http://a", "\xff"}};
  EXPECT_EQ(acc::render(bad).error(), "text is not valid UTF-8");
}

TEST(ApiAccountsFile, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Only "accounts" and each entry's "url" are required; "password" and "active" may be absent,
  // and unknown keys are skipped with whatever they nest. A repeated key, a url that is not a
  // string, text after the document or invalid UTF-8 fails the whole file.
  const Case cases[] = {
      {R"({"active": null, "accounts": [{"url": "u"}], "x": [1, {"y": 2}]})", true},
      {R"({"accounts": []})", true},
      {R"([[["u", "p"], ["v"]], "u"])", true},
      {R"([[["u", "p"]]])", false},  // a positional file names its active url
      {R"({"active": "u"})", false},
      {R"({"accounts": [], "accounts": []})", false},
      {R"({"accounts": [{"url": 1}]})", false},
      {R"({"accounts": [{"password": "p"}]})", false},
      {R"({"accounts": []} x)", false},
      {"{\"accounts\": [{\"url\": \"\xff\"}]}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acc::parse(c.text).ok(), c.ok) << c.text;
}

TEST_F(ApiAccounts, PathFollowsHome) {
  EXPECT_EQ(*acc::accounts_path(), home_ + "/.tarnwell/accounts.json");
  ::setenv("HOME", "/h/", 1);
  // HOME is joined as it stands, so its trailing slash gives a doubled one.
  EXPECT_EQ(*acc::accounts_path(), "/h//.tarnwell/accounts.json");
  ::setenv("HOME", "/h\xff", 1);
  // A HOME that is not valid UTF-8 counts as unset.
  EXPECT_EQ(acc::accounts_path().error(), "HOME is not set");
  ::unsetenv("HOME");
  EXPECT_EQ(acc::accounts_path().error(), "HOME is not set");
  EXPECT_FALSE(acc::active_account());
}

TEST_F(ApiAccounts, ActiveAccount) {
  EXPECT_FALSE(acc::active_account());  // no file
  // The active url must match an entry exactly, so "A" does not find "a". Of two entries with the
  // same url the first wins: "b" gives the empty password of the entry without one, not "2".
  // Unreadable text gives no account instead of an error.
  const std::pair<const char*, std::optional<acc::Account>> cases[] = {
      {R"({"accounts": [{"url": "a", "password": "1"}, {"url": "b"}, {"url": "b", "password": "2"}], "active": "b"})",
       acc::Account{"b", ""}},
      {R"({"accounts": [{"url": "a", "password": "1"}]})", std::nullopt},
      {R"({"accounts": [{"url": "a", "password": "1"}], "active": null})", std::nullopt},
      {R"({"accounts": [{"url": "a", "password": "1"}], "active": "A"})", std::nullopt},
      {R"([[["a", "1"]], "a"])", acc::Account{"a", "1"}},
      {"not json", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    write_file(text);
    EXPECT_EQ(acc::active_account(), want) << text;
  }
}

TEST_F(ApiAccounts, SavesTheVerifiedAccount) {
  Monitor m({"--password", "pw"});
  ASSERT_TRUE(m.ok()) << m.error();
  // Blanks in front, an upper-case scheme and two final slashes: what is returned, saved and made
  // active must be the normalised `url`, not this text.
  const std::string typed = "  HTTP://127.0.0.1:" + std::to_string(m.port()) + "//";
  const std::string url = "http://127.0.0.1:" + std::to_string(m.port());
  auto r = acc::verify_and_save(typed, "pw");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (acc::Account{url, "pw"}));

  const json req = m.only_request();
  EXPECT_EQ(req["target"], "/api/stats");
  EXPECT_EQ(req["headers"]["authorization"], "Basic dGFybndlbGw6cHc=");

  // Compared byte for byte, so layout, key order and the missing final line feed are all fixed.
  EXPECT_EQ(slurp(file()), "{\n  \"accounts\": [\n    {\n      \"url\": \"" + url +
                               "\",\n      \"password\": \"pw\"\n    }\n  ],\n  \"active\": \"" + url + "\"\n}");
  // The passwords are stored as plain text, so file and folder are open to their owner only.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(acc::active_account(), *r);
  // Nothing but the file and the lock is left in the folder.
  EXPECT_EQ(entries(), (std::vector<std::string>{".accounts.lock", "accounts.json"}));
}

TEST_F(ApiAccounts, AnEmptyPasswordSendsNoHeader) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  auto r = acc::verify_and_save(m.url(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->password, "");
  // An Api built with an empty password string does send the header, so the login has to turn ""
  // into no password at all.
  EXPECT_FALSE(m.only_request()["headers"].contains("authorization"));
}

TEST_F(ApiAccounts, ReplacesInPlace) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  // The account to save sits between two others and is not the active one, so the test can see
  // that it keeps its place, that its neighbours survive and that the active url moves to it.
  write_file(R"({"accounts": [{"url": "http://a", "password": "1"}, {"url": ")" + m.url() +
             R"(", "password": "old"}, {"url": "http://c"}], "active": "http://a"})");
  ::chmod(file().c_str(), 0644);
  struct stat before {};
  ::stat(file().c_str(), &before);

  auto r = acc::verify_and_save(m.url(), "new");
  ASSERT_TRUE(r) << r.error();
  auto saved = acc::parse(slurp(file()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->accounts,
            (std::vector<acc::Account>{{"http://a", "1"}, {m.url(), "new"}, {"http://c", ""}}));
  EXPECT_EQ(saved->active, m.url());
  // Three accounts: nine lines for the first and four (its braces, url and
  // password) for each further one; no final line feed.
  const std::string text = slurp(file());
  // 9 + 4 + 4 = 17 lines, with 16 line feeds between them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_EQ(text.back(), '}');
  // Written anew beside the old one and renamed over it, owner-only.
  struct stat after {};
  ::stat(file().c_str(), &after);
  // The new file existed while the old one still held its inode, so the two numbers cannot
  // coincide through reuse.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The old file was made 0644 above; its mode is not carried over.
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ApiAccounts, AFailedVerificationChangesNothing) {
  Monitor m({"--fault", "status=401:invalid credentials"});
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(acc::verify_and_save(m.url(), "x").error(), "HTTP 401: invalid credentials");
  // The server is asked before anything is created, so a refused login leaves not even the folder.
  EXPECT_FALSE(fs::exists(dir()));
  // This content lacks "accounts" and would not parse, yet a refused login must not set it aside
  // either.
  write_file("{}");
  EXPECT_EQ(acc::verify_and_save(m.url(), "x").error(), "HTTP 401: invalid credentials");
  EXPECT_EQ(slurp(file()), "{}");
  EXPECT_EQ(acc::verify_and_save(" ", "x").error(), "server URL is required");
  // Two requests for three calls: the blank address fails in normalisation, before anything is
  // sent.
  EXPECT_EQ(m.requests().size(), 2u);
}

TEST_F(ApiAccounts, AnUnreadableFileIsSetAside) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  write_file("{\"accounts\": [{\"url\": \"http://kept\", \"password\": \"s\"}]");  // cut short
  // An earlier set-aside file is replaced by the newer one, not kept beside it.
  spit(file() + ".bad", "older");
  auto r = acc::verify_and_save(m.url(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(file() + ".bad"), "{\"accounts\": [{\"url\": \"http://kept\", \"password\": \"s\"}]");
  auto saved = acc::parse(slurp(file()));
  ASSERT_TRUE(saved) << saved.error();
  // The list starts afresh: nothing is salvaged from the broken text, which remains only in the
  // ".bad" file.
  EXPECT_EQ(saved->accounts, (std::vector<acc::Account>{{m.url(), ""}}));
}

TEST_F(ApiAccounts, AFailedWriteKeepsTheOldFile) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  const std::string old = R"({"accounts": [{"url": "http://a", "password": "1"}], "active": "http://a"})";
  write_file(old);
  // Writes past 16 bytes fail (EFBIG) for this process.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, because a process without privileges may raise it again up to
  // the hard limit. With SIGXFSZ ignored, the write returns an error instead of ending the test
  // program.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to regular files and not to sockets, so the login request still gets through
  // and only the save fails.
  auto r = acc::verify_and_save(m.url(), "pw");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r.error(), "failed to write accounts file: File too large");
  EXPECT_EQ(slurp(file()), old);
  // The temporary is removed after the failed write; the lock file stays.
  EXPECT_EQ(entries(), (std::vector<std::string>{".accounts.lock", "accounts.json"}));
}

// Saves racing from threads of this process and from a second process: every
// account survives, each once, and no temporary is left.
TEST_F(ApiAccounts, ConcurrentSavesKeepEveryAccount) {
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  auto url = [](const std::string& who, int i) { return "http://" + who + "/" + std::to_string(i); };
  // Forked before this test starts its threads: the child gets only the calling thread, and a lock
  // held by another one would stay locked in it for good.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    // The save stands left of &&, so one failure does not skip the saves after it.
    for (int i = 0; i < kEach; ++i) ok = acc::save_account({url("child", i), "c"}).ok() && ok;
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // t is captured by value, as the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (!acc::save_account({url("t" + std::to_string(t), i), "p"})) ++failures;
    });
  for (auto& th : threads) th.join();
  int status = 0;
  // The file is complete only once the child has ended as well as the threads, so both are awaited
  // before it is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failures.load(), 0);

  auto saved = acc::parse(slurp(file()));
  ASSERT_TRUE(saved) << saved.error();
  std::set<std::string> urls;
  for (const auto& a : saved->accounts) urls.insert(a.url);
  EXPECT_EQ(urls.size(), saved->accounts.size());  // none twice
  std::set<std::string> want;
  for (int i = 0; i < kEach; ++i) {
    want.insert(url("child", i));
    for (int t = 0; t < kThreads; ++t) want.insert(url("t" + std::to_string(t), i));
  }
  // 15 urls from the child and 4 * 15 from the threads, 75 in all. Two saves that read the same
  // old list would lose one of them when the later write replaced the earlier.
  EXPECT_EQ(urls, want);
  EXPECT_EQ(entries(), (std::vector<std::string>{".accounts.lock", "accounts.json"}));
}

// Two saves that both find an unreadable file: the first sets it aside, the
// second reads what the first wrote.
TEST_F(ApiAccounts, AnUnreadableFileIsSetAsideOnceUnderConcurrentSaves) {
  // Repeated because each round may interleave the two saves differently.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::error_code ec;
    // Also clears the ".bad" file of the round before, which could otherwise pass for this
    // round's.
    fs::remove_all(dir(), ec);
    write_file("{broken");
    // Each thread counts itself in and waits for the other, so the two saves start as close
    // together as possible.
    std::atomic<int> ready{0};
    // Each thread writes only its own element, so no lock is needed.
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        auto r = acc::save_account({"http://h" + std::to_string(t), ""});
        if (!r) errors[t] = r.error();
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
    // Had the second save set the file aside again, this would hold the first save's good file
    // instead.
    EXPECT_EQ(slurp(file() + ".bad"), "{broken");
    auto saved = acc::parse(slurp(file()));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->accounts.size(), 2u);
  }
}

// A save killed half-way leaves its temporary (with the passwords); the next
// save removes it and whatever else has a temporary's name, nothing more.
TEST_F(ApiAccounts, TemporariesOfKilledSavesAreRemoved) {
  ASSERT_TRUE(acc::save_account({"http://first", "secret"}));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child restores the signal's default action because fork passes on an ignored one. The exit
  // with 0 is reached only if the save was not cut off, and the WIFSIGNALED check then fails.
  if (child == 0) {
    // Writes past 8 bytes raise SIGXFSZ, whose default action ends the
    // process in the middle of writing its temporary.
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit small{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)acc::save_account({"http://second", "secret"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  std::vector<std::string> left;
  for (const std::string& name : entries())
    if (name.rfind(".accounts.json.", 0) == 0) left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  // Exactly the 8 bytes the limit let through, which shows the save died while writing the
  // temporary.
  EXPECT_EQ(slurp(dir() + "/" + left[0]).size(), 8u);

  // A temporary's name is ".accounts.json." and six letters or digits, so this one must go
  // although no save of this test made it.
  spit(dir() + "/.accounts.json.Ab3xZ9", "old temporary");
  // Each misses that pattern in one way: three, five or seven characters, a hyphen among the six,
  // or no leading dot.
  const std::vector<std::string> kept = {".accounts.json.bad", ".accounts.json.ABCDE", ".accounts.json.ABCDEFG",
                                         ".accounts.json.AB-DEF", "accounts.json.XYZ123"};
  for (const std::string& name : kept) spit(dir() + "/" + name, "keep");
  // The name fits, but it is a folder, and the clean-up leaves it.
  fs::create_directory(dir() + "/.accounts.json.DIR123");

  ASSERT_TRUE(acc::save_account({"http://third", ""}));
  std::vector<std::string> want = kept;
  want.insert(want.end(), {".accounts.json.DIR123", ".accounts.lock", "accounts.json"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(), want);
  auto saved = acc::parse(slurp(file()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->accounts, (std::vector<acc::Account>{{"http://first", "secret"}, {"http://third", ""}}));
}

TEST_F(ApiAccounts, ALockThatCannotBeTakenFailsTheSave) {
  fs::create_directories(dir());
  // Opening a folder for writing fails with EISDIR, whose text ends the expected message.
  fs::create_directory(dir() + "/.accounts.lock");  // not a file that can be opened for writing
  EXPECT_EQ(acc::save_account({"http://a", ""}).error(),
            "failed to lock " + dir() + "/.accounts.lock: Is a directory");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ApiAccounts, FolderErrors) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  spit(home_ + "/.tarnwell", "a file, not a folder");
  EXPECT_EQ(acc::verify_and_save(m.url(), "").error(), "failed to create " + dir() + ": Not a directory");
  ::unsetenv("HOME");
  EXPECT_EQ(acc::verify_and_save(m.url(), "").error(), "HOME is not set");
  // Both saves failed locally, yet each had already sent its request.
  EXPECT_EQ(m.requests().size(), 2u);  // the check comes first
}

TEST_F(ApiAccounts, LoginAndConnect) {
  Monitor m({"--password", "pw"});
  ASSERT_TRUE(m.ok()) << m.error();
  auto [tx, rx] = api::event_queue();
  EXPECT_FALSE(api::Api::connect_active(tx));

  api::Api::login(tx, m.url() + "/", "pw");
  // The login's outcome arrives as an event. Waiting for it matters, because connect_active below
  // reads the file that login writes.
  auto done = take<api::ApiEvent::LoginDone>(rx);
  ASSERT_TRUE(done.result) << done.result.error();
  EXPECT_EQ(*done.result, (acc::Account{m.url(), "pw"}));

  auto api = api::Api::connect_active(tx);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->base(), m.url());
  EXPECT_EQ(api->auth(), "Basic dGFybndlbGw6cHc=");
  api->fetch_stats();
  EXPECT_TRUE(take<api::ApiEvent::StatsLoaded>(rx).result);

  // A bad address is reported through the queue too, not by the call itself.
  api::Api::login(tx, "", "pw");
  EXPECT_EQ(take<api::ApiEvent::LoginDone>(rx).result.error(), "server URL is required");
}

TEST_F(ApiAccounts, ConnectWithAnEmptyPasswordSendsNoHeader) {
  write_file(R"({"accounts": [{"url": "http://h", "password": ""}], "active": "http://h"})");
  auto [tx, rx] = api::event_queue();
  auto api = api::Api::connect_active(tx);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->base(), "http://h");
  // The stored empty password has to reach the handle as no password, since an empty string would
  // still produce a header.
  EXPECT_FALSE(api->auth());
}

}  // namespace
