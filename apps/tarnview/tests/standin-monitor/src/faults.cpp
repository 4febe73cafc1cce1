/*
 * Turns fault switches written as text into a Fault, decides which requests meet it, and alters
 * their replies. parse_fault fills a Fault one switch at a time, FaultBoard keeps the current one
 * with its paths and remaining count, and take() hands out a copy for a request. apply_fault then
 * edits the body and returns the timing and cut-off settings as a Delivery. HoldGate blocks
 * threads until a release or a time limit. The board and the gate guard their state with mutexes.
 */
#include "faults.hpp"

#include <nlohmann/json.hpp>

namespace standin {

const char* const kFaultHelp =
    "  status=CODE[:TEXT]  answer CODE with a text/plain body TEXT (default: the reason\n"
    "                      phrase in lower case); the request changes nothing\n"
    "  body=TEXT           answer 200 (or the status= code) with exactly TEXT as an\n"
    "                      application/json body; the request changes nothing\n"
    "  malformed           cut the last byte off the reply body, so it is not JSON\n"
    "  oversize=N          pad the reply body with blanks to exactly N bytes (still valid\n"
    "                      JSON: the padding follows the value); longer bodies stay\n"
    "  gzip                send the body gzip-encoded when the request accepts gzip\n"
    "  gzip=force          send the body gzip-encoded whatever the request accepts\n"
    "  delay-ms=N          wait N ms after reading the request, before the status line\n"
    "  stall-ms=N          send the head and part of the body, wait N ms, send the rest\n"
    "  stall-at=K          with stall-ms: bytes of the body sent before the wait\n"
    "                      (default: half)\n"
    "  hold[=MS]           keep the reply back, before the status line, until\n"
    "                      POST /__release (at most MS ms, default 60000); GET /__held\n"
    "                      counts the replies held\n"
    "  truncate            send the head and half of the body, then close\n"
    "  drop                read the request, then close without sending anything\n"
    "  unread-body[=MS]    never read the request body: keep the connection open MS ms\n"
    "                      (default 60000) without answering, then close; with status=\n"
    "                      that reply is sent at once, before the wait. Requests\n"
    "                      without a body are answered normally.\n"
    "  TEXT takes the escapes \\n \\r \\t \\\\ and \\xHH.\n";

namespace {

// Signs, blanks and an empty string give nullopt. At most 18 digits always fit a long long, so the
// sum needs no overflow test.
std::optional<long long> number(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string unescape(std::string_view s) {
  const auto hex = hex_digit;
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x':
        // Both hex digits must be present: \x41 gives 4 * 16 + 1 = 65, the letter A, while a
        // closing \x4 falls through and stays as written.
        if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
          out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

// Returns nullopt on success and the error text otherwise. f is added to, not reset, so repeated
// calls build up one Fault; a spec is recorded only once accepted.
std::optional<std::string> parse_fault(std::string_view spec, Fault& f) {
  auto eq = spec.find('=');
  std::string_view name = spec.substr(0, eq);
  bool has_value = eq != std::string_view::npos;
  std::string_view value = has_value ? spec.substr(eq + 1) : std::string_view{};
  auto need_number = [&](long long max) -> std::optional<long long> {
    auto n = number(value);
    if (!has_value || !n || *n > max) return std::nullopt;
    return n;
  };
  // A wait in ms whose value may be left out: then a minute.
  auto wait_ms = [&]() -> std::optional<int> {
    if (!has_value) return 60000;
    auto n = need_number(3600000);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
  };
  std::string bad = "unknown or malformed fault `" + std::string(spec) + "` (see --help)";
  if (name == "status") {
    // status=503:busy splits into 503 and busy. Without a colon, substr takes the whole value and
    // status_text is left alone.
    auto colon = value.find(':');
    auto code = number(value.substr(0, colon));
    if (!code || *code < 100 || *code > 999) return bad;
    f.status = static_cast<int>(*code);
    if (colon != std::string_view::npos) f.status_text = unescape(value.substr(colon + 1));
  } else if (name == "body" && has_value) {
    f.body = unescape(value);
  } else if (name == "malformed" && !has_value) {
    f.malformed = true;
  } else if (name == "oversize") {
    auto n = need_number(1LL << 32);
    if (!n) return bad;
    f.pad_to = static_cast<std::size_t>(*n);
  } else if (name == "gzip") {
    if (has_value && value != "force") return bad;
    // 1 depends on the request's Accept-Encoding, 2 does not; apply_fault tells them apart.
    f.gzip = has_value ? 2 : 1;
  } else if (name == "delay-ms") {
    auto n = need_number(3600000);
    if (!n) return bad;
    f.delay_ms = static_cast<int>(*n);
  } else if (name == "stall-ms") {
    auto n = need_number(3600000);
    if (!n) return bad;
    f.stall_ms = static_cast<int>(*n);
  } else if (name == "stall-at") {
    auto n = need_number(1LL << 32);
    if (!n) return bad;
    f.stall_at = static_cast<std::size_t>(*n);
  } else if (name == "hold") {
    f.hold_ms = wait_ms();
    if (!f.hold_ms) return bad;
  } else if (name == "truncate" && !has_value) {
    f.truncate = true;
  } else if (name == "drop" && !has_value) {
    f.drop = true;
  } else if (name == "unread-body") {
    f.unread_ms = wait_ms();
    if (!f.unread_ms) return bad;
  } else {
    return bad;
  }
  f.specs.emplace_back(spec);
  return std::nullopt;
}

// All three change under one lock, so no request meets a new fault with old paths. A negative
// count means no limit.
void FaultBoard::set(Fault f, std::vector<std::string> paths, long count) {
  std::lock_guard lock(mu_);
  fault_ = std::move(f);
  paths_ = std::move(paths);
  count_ = count;
}

void FaultBoard::clear() { set(Fault{}, {}, -1); }

// Takes no lock itself, so the caller must hold mu_. Listed paths must match exactly.
bool FaultBoard::applies(const std::string& path) const {
  if (fault_.empty() || count_ == 0 || path.rfind("/api/", 0) != 0) return false;
  if (paths_.empty()) return true;
  for (const auto& p : paths_)
    if (p == path) return true;
  return false;
}

// Gives the fault at one stage only: the unread one if unread_ms is set and the request has a
// body, otherwise the later one. The other stage returns before the count is touched, so asking at
// both uses up one, not two.
std::optional<Fault> FaultBoard::take(const std::string& path, bool unread_stage, bool has_body) {
  std::lock_guard lock(mu_);
  if (!applies(path)) return std::nullopt;
  // The unread-body switch acts when the head arrives; everything else once the request is read.
  bool unread = fault_.unread_ms && has_body;
  if (unread != unread_stage) return std::nullopt;
  Fault f = fault_;
  if (!unread_stage && f.unread_ms) {
    // A request without a body is not touched by unread-body; it may still meet the other switches.
    f.unread_ms.reset();
    std::erase_if(f.specs, [](const std::string& s) { return s.rfind("unread-body", 0) == 0; });
    // Nothing remains to be done to this request, so the count is kept for a later one.
    if (f.empty()) return std::nullopt;
  }
  // A count of 2 serves two requests, then applies() refuses at 0; -1 is never lowered.
  if (count_ > 0) --count_;
  return f;
}

// Only reads the state: it uses up no count and does not look at the paths.
bool FaultBoard::wants_small_buffer() {
  std::lock_guard lock(mu_);
  return fault_.unread_ms.has_value() && count_ != 0;
}

std::string FaultBoard::describe() {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["faults"] = fault_.specs;
  j["paths"] = paths_;
  j["count"] = count_;
  return j.dump();
}

void HoldGate::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Waiting for the counter to move from the value seen on entry lets one release free all present
  // waiters with no flag to reset. Earlier releases do not count, and spurious wake-ups go back to
  // waiting.
  const std::uint64_t seen = releases_;
  ++held_;
  cv_.wait_for(lock, limit, [&] { return releases_ != seen; });
  --held_;
}

std::size_t HoldGate::release() {
  std::lock_guard lock(mu_);
  ++releases_;
  cv_.notify_all();
  // The lock is still held, so the holders being woken have not lowered held_ yet and are
  // included.
  return held_;
}

std::size_t HoldGate::held() {
  std::lock_guard lock(mu_);
  return held_;
}

Delivery apply_fault(const Fault& f, Response& r, const Request& req) {
  // The cut must come before the padding: {"a":1} loses its brace and then gets blanks. The other
  // way round, only a blank would be cut and the JSON would stay valid.
  if (f.malformed) {
    if (r.body.empty()) r.body = "{";
    else r.body.pop_back();
  }
  // With pad_to 10, a body of 7 bytes gets 3 blanks.
  if (f.pad_to && r.body.size() < *f.pad_to) r.body.append(*f.pad_to - r.body.size(), ' ');
  Delivery d;
  d.delay_ms = f.delay_ms;
  d.stall_ms = f.stall_ms;
  d.stall_at = f.stall_at;
  d.drop = f.drop;
  d.truncate = f.truncate;
  // Only the wish to compress is recorded; the body itself stays plain here.
  if (f.gzip == 2) d.gzip = true;
  if (f.gzip == 1) {
    auto accept = req.header("Accept-Encoding");
    d.gzip = accept && lower(*accept).find("gzip") != std::string::npos;
  }
  return d;
}

}  // namespace standin
