// Fault switches: ways the stand-in misbehaves on purpose, for client tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace standin {

struct Fault {
  std::optional<int> status;              // status=CODE[:TEXT]
  std::optional<std::string> status_text;
  std::optional<std::string> body;        // body=TEXT (with status 200 unless status= is given)
  int delay_ms = 0;                       // delay-ms=N
  int stall_ms = 0;                       // stall-ms=N
  std::optional<std::size_t> stall_at;    // stall-at=K
  bool drop = false;                      // drop
  bool truncate = false;                  // truncate
  std::optional<int> unread_ms;           // unread-body[=MS]
  std::optional<int> hold_ms;             // hold[=MS]
  std::optional<std::size_t> pad_to;      // oversize=N
  bool malformed = false;                 // malformed
  int gzip = 0;                           // gzip (1: when asked for), gzip=force (2)
  std::vector<std::string> specs;         // the switches as given

  bool empty() const { return specs.empty(); }
};

// Adds one switch to `into`; an error text when the switch is not understood.
std::optional<std::string> parse_fault(std::string_view spec, Fault& into);

// The faults in force, the paths they are limited to and how many requests
// they still apply to. Shared by all connections.
class FaultBoard {
 public:
  void set(Fault f, std::vector<std::string> paths, long count);
  void clear();
  // The faults for a request to `path`, consuming one use; none when no
  // fault applies. Only paths under "/api/" are ever faulted.
  std::optional<Fault> take(const std::string& path, bool unread_only_if_body, bool has_body);
  bool wants_small_buffer();
  std::string describe();  // JSON

 private:
  bool applies(const std::string& path) const;
  std::mutex mu_;
  Fault fault_;
  std::vector<std::string> paths_;
  long count_ = -1;
};

// Replies that the hold switch keeps back until a test releases them, so a
// test can have a request in flight for as long as it needs, whatever the load.
// Any thread may call any member; hold() blocks its caller.
class HoldGate {
 public:
  // Waits until the next release(), or `limit` at the longest.
  void hold(std::chrono::milliseconds limit);
  std::size_t release();  // lets every held reply go; how many there were
  std::size_t held();     // how many are waiting now

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t held_ = 0;
  std::uint64_t releases_ = 0;
};

// Applies the body-changing faults to a reply, then gives what the transport does.
Delivery apply_fault(const Fault& f, Response& r, const Request& req);

// Decodes \n, \r, \t, \\, \xHH in a switch's text.
std::string unescape(std::string_view s);

extern const char* const kFaultHelp;

}  // namespace standin
