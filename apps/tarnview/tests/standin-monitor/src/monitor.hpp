// The stand-in's in-memory monitor: a folder tree, transfers, activity, jobs
// and settings, changed by the requests it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.hpp"

namespace standin {

using ojson = nlohmann::ordered_json;

// A request the monitor refuses: status and text body.
struct HttpError {
  int status;
  std::string message;
};

struct Settings {
  std::set<std::string> positional;  // record names sent as positional arrays ("all" for every one)
  bool enum_objects = false;         // enumerations sent as {"value": null}
  bool pretty = false;               // replies indented
  int job_ms = 1500;                 // how long a started job runs
  int sync_ms = 0;                   // pending uploads finish after this long (0: never)
  std::set<std::string> fail_jobs;   // job kinds that end as failed
};

struct Node {
  std::uint64_t ino = 0;
  std::uint64_t parent = 0;
  std::string name;
  bool dir = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> remote_id;
  bool is_cached = false;
  bool dirty = false;
  bool deleted = false;
  bool is_pinned = false;
  std::uint64_t version = 0;
  bool sync_error = false;
  std::uint32_t mode = 0;
  std::uint64_t cached_bytes = 0;  // files only
  bool zstd = false;
  std::int32_t zstd_level = 3;
  std::uint64_t encoded_size = 0;
};

struct Pending {
  std::uint64_t ino = 0;
  std::string name;
  std::uint64_t size = 0;
  bool sync_error = false;
  std::chrono::steady_clock::time_point queued{};
};

struct Job {
  std::string id;
  std::string status;  // running, done, failed
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> finished_at;
  ojson result;  // null: none
  std::optional<std::string> error;
  bool live = false;  // started here, so it completes by itself
  std::chrono::steady_clock::time_point due{};
};

class Monitor {
 public:
  explicit Monitor(Settings settings);

  // Replaces the whole state with the data document; an error text on bad data.
  std::optional<std::string> load(const ojson& data);
  // The whole state in the data document's form.
  ojson dump();

  // Serves one request under "/api/" (the password is checked before).
  Response handle(const Request& req);

 private:
  Response route(const Request& req);
  ojson get_children(const Request& req);
  ojson get_search(const Request& req);
  ojson get_activity(const Request& req);
  ojson get_jobs(const Request& req);
  ojson get_format(const Request& req);
  ojson post_config(const ojson& body);
  ojson post_move(const ojson& body);
  ojson post_rename(const ojson& body);
  ojson post_delete(const ojson& body);
  ojson post_mkdir(const ojson& body);
  ojson post_format(const ojson& body, bool tree);
  ojson post_cache_action(const std::string& action, const ojson& body);
  ojson post_pending_action(const std::string& action, const ojson& body);
  ojson post_upload(const Request& req);
  ojson start_job(const std::string& kind);

  void advance();
  void complete_job(Job& job);
  ojson audit_result(bool repair);

  Node& node(std::uint64_t ino);
  Node& dir_node(std::uint64_t ino);
  std::string path_of(const Node& n) const;
  bool inside(std::uint64_t ino, std::uint64_t ancestor) const;
  std::optional<std::uint64_t> child_named(std::uint64_t parent, const std::string& name) const;
  std::vector<std::uint64_t> subtree(std::uint64_t ino) const;
  std::uint64_t tree_size(std::uint64_t ino) const;
  void attach(Node n);
  void detach(std::uint64_t ino);
  void log_activity(const std::string& action, std::uint64_t ino, const std::string& name, const std::string& path,
                    std::uint64_t size, const std::string& status, const std::string& error = "");
  void cache_event(const std::string& kind, const Node& n, std::uint64_t bytes);

  ojson entry_json(const Node& n) const;
  ojson stats_json() const;
  ojson transfers_json() const;
  ojson job_json(const Job& j) const;
  ojson config_json() const;
  ojson enum_value(const std::string& v) const;
  bool positional(const char* record) const;
  Response reply(const ojson& value) const;

  Settings settings_;
  std::mutex mu_;
  std::map<std::uint64_t, Node> nodes_;
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> kids_;  // folder -> name -> inode
  std::uint64_t next_ino_ = 2;
  std::vector<Pending> pending_;
  std::vector<ojson> active_;      // ActiveTransfer records as loaded
  std::vector<ojson> finished_;    // FinishedTransfer records
  std::vector<ojson> cache_events_;  // newest last
  std::vector<ojson> activity_;    // newest first
  std::uint64_t next_activity_ = 1;
  std::vector<Job> jobs_;
  ojson config_;
  std::optional<ojson> fixed_stats_;
};

}  // namespace standin
