#pragma once
// Shared pieces of the client's tests: a stand-in monitor with its request
// log, and taking one event of a known variant from the queue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <standin/process.hpp>

#include "api/api.hpp"
#include "api/testing.hpp"

namespace api_test {

using nlohmann::json;

// A stand-in monitor for one test.
class Monitor {
 public:
  explicit Monitor(std::vector<std::string> args = {}) : proc_(std::move(args)), http_(proc_.url()) {}

  bool ok() const { return proc_.ok(); }
  const std::string& error() const { return proc_.error(); }
  std::string url() const { return proc_.url(); }
  std::uint16_t port() const { return proc_.port(); }

  // Every /api/ request it received, oldest first.
  std::vector<json> requests() {
    auto r = http_.Get("/__requests");
    if (!r || r->status != 200) return {};
    return json::parse(r->body).get<std::vector<json>>();
  }
  // The one request it received (fails the test when there is not exactly one).
  json only_request() {
    auto all = requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? json::object() : all.back();
  }
  void clear() { http_.Delete("/__requests"); }

  json state() {
    auto r = http_.Get("/__state");
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  void set_state(const json& data) { http_.Post("/__state", data.dump(), "application/json"); }
  void set_faults(const json& spec) { http_.Post("/__faults", spec.dump(), "application/json"); }

  // Replies kept back by the hold switch, waiting now.
  int held() {
    auto r = http_.Get("/__held");
    return r && r->status == 200 ? json::parse(r->body)["held"].get<int>() : -1;
  }
  // Waits until `n` replies are held; false when that does not happen within 20 s.
  bool wait_until_held(int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (held() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void release() { http_.Post("/__release", "", "text/plain"); }

 private:
  standin::Process proc_;
  httplib::Client http_;
};

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnview-api-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file in the folder; its path.
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings form with these five texts.
inline state::types::ConfigForm form(const char* remote, const char* local, const char* target, const char* max,
                                     const char* evict) {
  state::types::ConfigForm f;
  f.remote_sync = remote;
  f.local_sync = local;
  f.cache_target = target;
  f.cache_max = max;
  f.evict_buffer = evict;
  return f;
}

// Limits short enough for tests.
inline api::Limits fast_limits(int ms = 400) {
  using std::chrono::milliseconds;
  return api::Limits{milliseconds(4000), milliseconds(ms), milliseconds(ms), milliseconds(ms), milliseconds(ms)};
}

// The next event. gtest reports an exception that leaves a test as its failure.
inline api::ApiEvent next_event(api::EventReceiver& rx, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto ev = rx.recv_for(timeout);
  if (!ev) throw std::runtime_error("no event arrived");
  return std::move(*ev);
}

// The next event, which must be of variant V.
template <class V>
V take(api::EventReceiver& rx, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::optional<api::ApiEvent> ev(next_event(rx, timeout));
  if (!std::holds_alternative<V>(ev->value))
    throw std::runtime_error("an event of variant " + std::to_string(ev->value.index()) + " arrived");
  return std::get<V>(std::move(ev->value));
}

// Waits until every worker has ended (each has dropped its event sender);
// false when some still run after `limit`.
inline bool workers_end(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (api::testing::workers_running() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

template <class R>
std::string error_of(const R& r) {
  if (r.ok()) return "<ok>";
  if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, api::ApiError>)
    return r.error().text();
  else
    return std::string(r.error());
}

}  // namespace api_test
