// Requests of every kind in flight together, as the application makes them:
// dozens of workers at once, two logins writing the accounts file, and the
// receiving end dropped while workers still run. The ordinary build checks
// the outcome; scripts/test --tsan runs it under ThreadSanitizer.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "api/accounts.hpp"
#include "api_support.hpp"

namespace {

using namespace api_test;
using api::Api;
using api::ApiEvent;

// Starts one request of every kind; the number of events each variant will
// bring is added to `expected`.
// The variant numbers are those of ApiEvent::Value.
void start_every_kind(const Api& api, const std::string& upload, const std::string& mount, int round,
                      std::map<std::size_t, int>& expected) {
  auto expect = [&](std::size_t variant, int n = 1) { expected[variant] += n; };
  api.fetch_stats();
  expect(1);
  api.fetch_transfers();
  expect(2);
  api.fetch_activity(static_cast<std::uint64_t>(round));
  expect(3);
  api.fetch_children(1);
  expect(4);
  api.search("a b&c " + std::to_string(round));
  expect(5);
  api.fetch_config();
  expect(6);
  api.save_config(form("30", "10", "5", "10", "1"));
  expect(7);
  api.fetch_jobs();
  expect(8);
  api.poll_job("audit");
  expect(9);
  api.fetch_format(3);
  expect(10);
  api.move_entry(1000 + round, 1, "m");
  api.rename_entry(1000 + round, "r");
  api.delete_entry(1000 + round, "d");
  api.mkdir(1, "folder " + std::to_string(round));
  api.convert_format(3, round % 2 == 0);
  api.convert_tree(1, round % 2 == 1);
  api.entry_action("pin", 3);
  expect(11, 7);
  api.start_job(round == 0 ? "audit" : "rescan");
  expect(12);
  api.upload_http(1, upload);
  Api::upload_to_mount(api.tx(), mount, upload);
  expect(13, 2);
}

TEST(ApiConcurrency, EveryKindInFlightTogether) {
  Monitor m({"--password", "pw", "--fault", "delay-ms=30"});
  ASSERT_TRUE(m.ok()) << m.error();
  TempDir home, src, mount;
  std::optional<std::string> old_home;
  if (const char* h = std::getenv("HOME")) old_home = h;
  ::setenv("HOME", home.path().c_str(), 1);  // before any worker reads it
  const std::string upload = src.file("up.txt", "12345");

  std::map<std::size_t, int> expected;
  {
    auto [tx, rx] = api::event_queue();
    const Api api(m.url(), "pw", tx);
    // Two logins at once, each under an address of its own.
    Api::login(tx, m.url(), "pw");
    Api::login(tx, "localhost:" + std::to_string(m.port()), "pw");
    expected[0] += 2;
    for (int round = 0; round < 3; ++round) {
      const std::string folder = mount.path() + "/" + std::to_string(round);
      std::filesystem::create_directory(folder);
      start_every_kind(api, upload, folder, round, expected);
    }
    int total = 0;
    for (const auto& [variant, n] : expected) total += n;
    EXPECT_GE(total, 60);

    std::map<std::size_t, int> got;
    for (int i = 0; i < total; ++i) {
      ApiEvent ev = next_event(rx, std::chrono::seconds(60));
      ++got[ev.value.index()];
      std::visit([](auto& v) { EXPECT_TRUE(v.result.ok() || !v.result.error().empty()); }, ev.value);
      if (auto* login = std::get_if<ApiEvent::LoginDone>(&ev.value)) {
        EXPECT_TRUE(login->result) << login->result.error();
      }
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(rx.try_recv());  // exactly one event per request
  }
  auto saved = api::accounts::parse(slurp(home.path() + "/.tarnwell/accounts.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->accounts.size(), 2u);  // both logins kept

  // The reader goes while a second burst is still under way: every worker
  // finds the queue gone, drops its event and ends.
  m.set_faults(json{{"faults", {"delay-ms=300"}}});
  m.clear();
  int requests = 0;
  {
    auto [tx, rx] = api::event_queue();
    const Api api(m.url(), "pw", tx);
    std::map<std::size_t, int> second;
    start_every_kind(api, upload, mount.path(), 3, second);
    for (const auto& [variant, n] : second) requests += n;
  }
  EXPECT_TRUE(workers_end()) << api::testing::workers_running() << " workers still run";
  EXPECT_EQ(m.requests().size(), static_cast<std::size_t>(requests - 1));  // all but the copy into the mount

  if (old_home)
    ::setenv("HOME", old_home->c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
