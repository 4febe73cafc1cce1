// The accounts file and the login check.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api/accounts.hpp"
#include "api_support.hpp"

namespace {

using namespace api_test;
namespace acc = api::accounts;
namespace fs = std::filesystem;

void spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// HOME points at a fresh folder for each test.
class ApiAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  std::string dir() const { return home_ + "/.tarnwell"; }
  std::string file() const { return dir() + "/accounts.json"; }
  void write_file(const std::string& content) {
    fs::create_directories(dir());
    spit(file(), content);
  }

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
  EXPECT_EQ(acc::render(f),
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
  auto back = acc::parse(acc::render(f));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, f);
}

TEST(ApiAccountsFile, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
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
  EXPECT_EQ(*acc::accounts_path(), "/h//.tarnwell/accounts.json");
  ::setenv("HOME", "/h\xff", 1);
  EXPECT_EQ(acc::accounts_path().error(), "HOME is not set");
  ::unsetenv("HOME");
  EXPECT_EQ(acc::accounts_path().error(), "HOME is not set");
  EXPECT_FALSE(acc::active_account());
}

TEST_F(ApiAccounts, ActiveAccount) {
  EXPECT_FALSE(acc::active_account());  // no file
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
  const std::string typed = "  HTTP://127.0.0.1:" + std::to_string(m.port()) + "//";
  const std::string url = "http://127.0.0.1:" + std::to_string(m.port());
  auto r = acc::verify_and_save(typed, "pw");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (acc::Account{url, "pw"}));

  const json req = m.only_request();
  EXPECT_EQ(req["target"], "/api/stats");
  EXPECT_EQ(req["headers"]["authorization"], "Basic dGFybndlbGw6cHc=");

  EXPECT_EQ(slurp(file()), "{\n  \"accounts\": [\n    {\n      \"url\": \"" + url +
                               "\",\n      \"password\": \"pw\"\n    }\n  ],\n  \"active\": \"" + url + "\"\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(acc::active_account(), *r);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ApiAccounts, AnEmptyPasswordSendsNoHeader) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  auto r = acc::verify_and_save(m.url(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->password, "");
  EXPECT_FALSE(m.only_request()["headers"].contains("authorization"));
}

TEST_F(ApiAccounts, ReplacesInPlace) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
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
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
  EXPECT_EQ(text.back(), '}');
  // Written anew beside the old one and renamed over it, owner-only.
  struct stat after {};
  ::stat(file().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(ApiAccounts, AFailedVerificationChangesNothing) {
  Monitor m({"--fault", "status=401:invalid credentials"});
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(acc::verify_and_save(m.url(), "x").error(), "HTTP 401: invalid credentials");
  EXPECT_FALSE(fs::exists(dir()));
  write_file("{}");
  EXPECT_EQ(acc::verify_and_save(m.url(), "x").error(), "HTTP 401: invalid credentials");
  EXPECT_EQ(slurp(file()), "{}");
  EXPECT_EQ(acc::verify_and_save(" ", "x").error(), "server URL is required");
  EXPECT_EQ(m.requests().size(), 2u);
}

TEST_F(ApiAccounts, AnUnreadableFileIsSetAside) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  write_file("{\"accounts\": [{\"url\": \"http://kept\", \"password\": \"s\"}]");  // cut short
  spit(file() + ".bad", "older");
  auto r = acc::verify_and_save(m.url(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(file() + ".bad"), "{\"accounts\": [{\"url\": \"http://kept\", \"password\": \"s\"}]");
  auto saved = acc::parse(slurp(file()));
  ASSERT_TRUE(saved) << saved.error();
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
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = acc::verify_and_save(m.url(), "pw");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r.error(), "failed to write accounts file: File too large");
  EXPECT_EQ(slurp(file()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ApiAccounts, FolderErrors) {
  Monitor m;
  ASSERT_TRUE(m.ok()) << m.error();
  spit(home_ + "/.tarnwell", "a file, not a folder");
  EXPECT_EQ(acc::verify_and_save(m.url(), "").error(), "failed to create " + dir() + ": Not a directory");
  ::unsetenv("HOME");
  EXPECT_EQ(acc::verify_and_save(m.url(), "").error(), "HOME is not set");
  EXPECT_EQ(m.requests().size(), 2u);  // the check comes first
}

TEST_F(ApiAccounts, LoginAndConnect) {
  Monitor m({"--password", "pw"});
  ASSERT_TRUE(m.ok()) << m.error();
  auto [tx, rx] = api::event_queue();
  EXPECT_FALSE(api::Api::connect_active(tx));

  api::Api::login(tx, m.url() + "/", "pw");
  auto done = take<api::ApiEvent::LoginDone>(rx);
  ASSERT_TRUE(done.result) << done.result.error();
  EXPECT_EQ(*done.result, (acc::Account{m.url(), "pw"}));

  auto api = api::Api::connect_active(tx);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->base(), m.url());
  EXPECT_EQ(api->auth(), "Basic dGFybndlbGw6cHc=");
  api->fetch_stats();
  EXPECT_TRUE(take<api::ApiEvent::StatsLoaded>(rx).result);

  api::Api::login(tx, "", "pw");
  EXPECT_EQ(take<api::ApiEvent::LoginDone>(rx).result.error(), "server URL is required");
}

TEST_F(ApiAccounts, ConnectWithAnEmptyPasswordSendsNoHeader) {
  write_file(R"({"accounts": [{"url": "http://h", "password": ""}], "active": "http://h"})");
  auto [tx, rx] = api::event_queue();
  auto api = api::Api::connect_active(tx);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->base(), "http://h");
  EXPECT_FALSE(api->auth());
}

}  // namespace
