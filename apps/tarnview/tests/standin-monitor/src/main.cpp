// standin-monitor: an in-memory stand-in for the Tarnwell monitor, for tests
// and for trying tarnview without a real monitor.
#include <embed/standin_default_data.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "faults.hpp"
#include "http.hpp"
#include "monitor.hpp"
#include "records.hpp"
#include "request_log.hpp"

namespace {

using namespace standin;

// Used as a printf format whose single %s takes kFaultHelp, so a literal percent sign added here
// has to be doubled.
const char* const kUsage =
    "usage: standin-monitor [options]\n"
    "\n"
    "An in-memory stand-in for the Tarnwell monitor. It serves the monitor's JSON\n"
    "interface under /api/ on 127.0.0.1 only. The port it listens on is printed\n"
    "alone on the first line of standard output.\n"
    "\n"
    "Options:\n"
    "  --port N            listen on 127.0.0.1:N (default 18081); 0 picks a free port\n"
    "  --password X        require the Basic authorization of \"tarnwell:X\" on /api/\n"
    "                      (an empty X means no password)\n"
    "  --password-file F   the same, the password being the first line of file F\n"
    "  --data FILE         load the tree and the records from FILE (see README.md);\n"
    "                      without it the built-in example data is served\n"
    "  --dump-data         print the loaded state as a data document and exit\n"
    "  --log FILE          append one JSON line per /api/ request to FILE (mode 0600)\n"
    "  --fault SPEC        misbehave on purpose (repeatable, switches below)\n"
    "  --fault-path PATH   limit the faults to requests for PATH, e.g. /api/stats\n"
    "                      (repeatable; the query is not part of PATH)\n"
    "  --fault-count N     the faults apply to the first N matching requests only\n"
    "  --job-ms N          a started job runs N ms before it is done (default 1500)\n"
    "  --fail-job KIND     jobs of KIND (audit, repair, rescan) end as failed\n"
    "  --sync-ms N         a pending upload is uploaded N ms after it was queued\n"
    "                      (default 0: never; failed ones stay until retried)\n"
    "  --positional LIST   send these records as positional arrays, comma-separated:\n"
    "                      entry, path-segment, search-hit, stats, transfers,\n"
    "                      active-transfer, finished-transfer, pending-upload,\n"
    "                      cache-event, activity-page, activity-entry, job,\n"
    "                      jobs-response, config, storage-info, or all\n"
    "  --enum-objects      send enumerations as one-member objects {\"value\": null}\n"
    "  --pretty            indent the JSON replies\n"
    "  --max-body N        refuse request bodies above N bytes (default 268435456)\n"
    "  --help              show this text\n"
    "\n"
    "Fault switches (for --fault and POST /__faults):\n"
    "%s"
    "\n"
    "Debug endpoints, outside /api/: never faulted, never logged, no password:\n"
    "  GET /__requests[?since=SEQ]  the request log as a JSON array, oldest first\n"
    "  DELETE /__requests           empty the request log (also POST /__requests/clear)\n"
    "  GET /__state                 the whole state as a data document\n"
    "  POST /__state                replace the whole state with the data document sent\n"
    "  GET /__faults                the faults in force\n"
    "  POST /__faults               {\"faults\": [SPEC...], \"paths\": [PATH...], \"count\": N}\n"
    "  DELETE /__faults             no faults\n"
    "  GET /__held                  {\"held\": N}: replies kept back by the hold switch\n"
    "  POST /__release              let every held reply go: {\"released\": N}\n"
    "  GET /__health                \"ok\"\n";

// The command line after parsing; the initial values are the defaults for options not given.
// fault_count stays -1 without --fault-count, a value the option itself cannot produce because
// parse_number refuses signs.
struct Args {
  int port = 18081;
  std::optional<std::string> password;
  std::optional<std::string> data;
  std::optional<std::string> log;
  bool dump = false;
  Fault fault;
  std::vector<std::string> fault_paths;
  long fault_count = -1;
  Settings settings;
  // 256 shifted left by 20 is 268435456, the default that the usage text states; the two have to
  // change together.
  std::size_t max_body = 256u << 20;
};

// Being noreturn, it lets callers go straight on to use a value they have just tested, as with the
// text from read_file.
[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "standin-monitor: %s\n", msg.c_str());
  std::exit(2);
}

// Accepts plain digits, at most 18 of them. The largest such number is below the long long limit,
// so stoll cannot throw, and max is then checked on the exact value.
long long parse_number(const std::string& flag, const std::string& v, long long max) {
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
    fail(flag + " wants a whole number, not `" + v + "`");
  long long n = std::stoll(v);
  if (n > max) fail(flag + " is at most " + std::to_string(max));
  return n;
}

// An empty result means the file could not be opened; an empty file gives an empty string. Binary
// mode keeps the bytes unchanged.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Advances the loop's own index, so the value is not read as an option next. Each branch may
    // call it just once, since a second call would take the following argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(flag + " wants a value");
      return argv[++i];
    };
    if (flag == "--help" || flag == "-h") {
      std::printf(kUsage, kFaultHelp);
      std::exit(0);
    } else if (flag == "--port") {
      a.port = static_cast<int>(parse_number(flag, value(), 65535));
    } else if (flag == "--password") {
      a.password = value();
    } else if (flag == "--password-file") {
      std::string path = value();
      auto text = read_file(path);
      if (!text) fail("cannot read " + path);
      // Without a newline find gives npos, and substr then takes the whole text.
      a.password = text->substr(0, text->find('\n'));
    } else if (flag == "--data") {
      a.data = value();
    } else if (flag == "--dump-data") {
      a.dump = true;
    } else if (flag == "--log") {
      a.log = value();
    } else if (flag == "--fault") {
      // Successive --fault options add to the same Fault, so their switches combine.
      if (auto err = parse_fault(value(), a.fault)) fail(*err);
    } else if (flag == "--fault-path") {
      a.fault_paths.push_back(value());
    } else if (flag == "--fault-count") {
      a.fault_count = static_cast<long>(parse_number(flag, value(), 1000000000));
    } else if (flag == "--job-ms") {
      a.settings.job_ms = static_cast<int>(parse_number(flag, value(), 86400000));
    } else if (flag == "--fail-job") {
      a.settings.fail_jobs.insert(value());
    } else if (flag == "--sync-ms") {
      a.settings.sync_ms = static_cast<int>(parse_number(flag, value(), 86400000));
    } else if (flag == "--positional") {
      std::string list = value();
      std::size_t pos = 0;
      // The bound includes list.size() so that the empty name after a trailing comma is checked
      // too. For "stats,job" the first round takes "stats" and sets pos to 6, and the second takes
      // "job" and stops.
      while (pos <= list.size()) {
        auto comma = list.find(',', pos);
        std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        bool known = name == "all";
        for (const auto* s : records::all()) known = known || name == s->name;
        if (!known) fail("--positional: unknown record `" + name + "`");
        a.settings.positional.insert(name);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (flag == "--enum-objects") {
      a.settings.enum_objects = true;
    } else if (flag == "--pretty") {
      a.settings.pretty = true;
    } else if (flag == "--max-body") {
      a.max_body = static_cast<std::size_t>(parse_number(flag, value(), 1LL << 40));
    } else {
      fail("unknown option " + flag + " (see --help)");
    }
  }
  // From here on a password that is present is also non-empty, so check_auth needs to test
  // presence only. When both password options are given, the later one counts.
  if (a.password && a.password->empty()) a.password.reset();
  return a;
}

// The body must already be serialized JSON; status 200 and the JSON content type come from
// Response's defaults.
Response json_reply(std::string body) {
  Response r;
  r.body = std::move(body);
  return r;
}

// Constant-time comparison, so the check does not leak how much of a guess was right.
bool same_secret(const std::string& a, const std::string& b) {
  std::size_t n = std::max(a.size(), b.size());
  // The loop treats missing bytes as zero, so the difference in length is recorded here; otherwise
  // "a" would equal "a" followed by a zero byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// No value means the request may proceed; otherwise the result is the 401 to send, with the
// challenge header that tells a client to use Basic authorization.
std::optional<Response> check_auth(const Request& req, const std::optional<std::string>& password) {
  if (!password) return std::nullopt;
  auto deny = [](std::string why) {
    Response r = text_response(401, std::move(why));
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tarnwell\"");
    return r;
  };
  auto h = req.header("Authorization");
  if (!h) return deny("authorization required");
  // The scheme is compared without regard to case, and the six characters include the space that
  // must follow it.
  if (h->size() < 6 || lower(h->substr(0, 6)) != "basic ") return deny("unsupported authorization scheme");
  std::string_view token = std::string_view(*h).substr(6);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  auto decoded = base64_decode(token);
  // Undecodable text and wrong credentials get the same answer. The user name is part of the
  // comparison, so it has to be "tarnwell" exactly.
  if (!decoded || !same_secret(*decoded, "tarnwell:" + *password)) return deny("invalid credentials");
  return std::nullopt;
}

// The state that all connection threads work on. args is not changed after construction, which
// lets on_request read the password without a lock.
struct Server {
  Args args;
  Monitor monitor;
  RequestLog log;
  FaultBoard faults;
  HoldGate holds;

  // monitor is built from the member args, since the parameter has been moved from by then. This
  // needs args to be declared before monitor.
  explicit Server(Args a) : args(std::move(a)), monitor(args.settings) {}

  // Handles the "/__" endpoints, which on_request sends here before it touches faults,
  // authorization or the log. A test can thus inspect or release the server while faults are in
  // force.
  Response debug(const Request& req) {
    const std::string& p = req.path;
    const std::string& m = req.method;
    if (p == "/__health" && m == "GET") return text_response(200, "ok");
    if (p == "/__requests" && m == "GET") {
      auto params = req.params();
      std::uint64_t since = 0;
      // A missing or non-numeric since counts as 0.
      if (auto s = params.find("since"); s != params.end()) since = std::strtoull(s->second.c_str(), nullptr, 10);
      return json_reply(log.since(since));
    }
    if ((p == "/__requests" && m == "DELETE") || (p == "/__requests/clear" && m == "POST"))
      return json_reply("{\"cleared\":" + std::to_string(log.clear()) + "}");
    if (p == "/__state" && m == "GET") return json_reply(monitor.dump().dump(2));
    if (p == "/__state" && (m == "POST" || m == "PUT")) {
      ojson doc;
      try {
        doc = ojson::parse(req.body);
      } catch (const ojson::parse_error& e) {
        return text_response(400, std::string("invalid JSON: ") + e.what());
      }
      // Text that parses as JSON can still be refused by load, whose message becomes the body of
      // the 400 reply.
      if (auto err = monitor.load(doc)) return text_response(400, *err);
      return json_reply("{\"ok\":true}");
    }
    if (p == "/__faults" && m == "GET") return json_reply(faults.describe());
    if (p == "/__faults" && m == "DELETE") {
      faults.clear();
      return json_reply("{\"ok\":true}");
    }
    if (p == "/__faults" && m == "POST") {
      nlohmann::json doc;
      try {
        doc = nlohmann::json::parse(req.body);
      } catch (const nlohmann::json::parse_error& e) {
        return text_response(400, std::string("invalid JSON: ") + e.what());
      }
      if (!doc.is_object()) return text_response(400, "expected a JSON object");
      // The document is read into locals and handed over by set() at the end, so an error on the
      // way leaves the faults in force untouched. The new set replaces the old one: fields left
      // out mean no switches, no paths and a count of -1.
      Fault f;
      std::vector<std::string> paths;
      long count = -1;
      try {
        for (const auto& s : doc.value("faults", nlohmann::json::array()))
          if (auto err = parse_fault(s.get<std::string>(), f)) return text_response(400, *err);
        for (const auto& s : doc.value("paths", nlohmann::json::array())) paths.push_back(s.get<std::string>());
        if (doc.contains("count")) count = doc["count"].get<long>();
      } catch (const nlohmann::json::exception& e) {
        // Reached when a value has the wrong JSON type, for example a number in the list of paths.
        return text_response(400, std::string("bad fault document: ") + e.what());
      }
      faults.set(std::move(f), std::move(paths), count);
      return json_reply(faults.describe());
    }
    if (p == "/__held" && m == "GET") return json_reply("{\"held\":" + std::to_string(holds.held()) + "}");
    if (p == "/__release" && m == "POST")
      return json_reply("{\"released\":" + std::to_string(holds.release()) + "}");
    return text_response(404, "no such debug endpoint: " + m + " " + p);
  }

  // Chooses the reply in a fixed order: debug endpoint, status or body fault, authorization,
  // monitor, 404. Requests that on_head has taken over never arrive here, because the connection
  // closes after them.
  std::pair<Response, Delivery> on_request(Request& req) {
    if (req.path.rfind("/__", 0) == 0) return {debug(req), {}};
    // take() uses up one application of the faults, so it is called once here and the result kept
    // for the rest of the method.
    auto fault = faults.take(req.path, false, req.announces_body());
    Response r;
    // A canned reply skips both authorization and the monitor, so the request has no effect on the
    // monitor's data. Faults such as a delay or a drop alone still let the monitor handle it.
    if (fault && (fault->status || fault->body)) {
      int status = fault->status.value_or(200);
      if (fault->body) {
        r.status = status;
        r.body = *fault->body;
      } else {
        // With no text given, status=503 answers "service unavailable", the reason phrase in lower
        // case, as plain text. A body fault keeps Response's JSON content type instead.
        r = text_response(status, fault->status_text.value_or(lower(reason_phrase(status))));
      }
    } else if (auto denied = check_auth(req, args.password)) {
      r = *denied;
    } else if (req.path.rfind("/api/", 0) == 0) {
      r = monitor.handle(req);
    } else {
      r = text_response(404, "not found");
    }
    Delivery d;
    // Needs the finished reply, since it may change r, and comes before the log entry so that the
    // entry shows the resulting status.
    if (fault) d = apply_fault(*fault, r, req);
    // A dropped reply is logged with status 0, as the client never receives one.
    log.record(req, d.drop ? 0 : r.status, fault ? fault->specs : std::vector<std::string>{});
    // Held after the record, so a test sees the request in the log while it waits.
    if (fault && fault->hold_ms) holds.hold(std::chrono::milliseconds(*fault->hold_ms));
    return {std::move(r), d};
  }

  // Decides, before the body is read, whether to leave it unread. No value sends the request on
  // the normal way to on_request; otherwise the pair holds the milliseconds to keep the connection
  // open and a reply to send first, if a status was set.
  std::optional<std::pair<int, std::optional<Response>>> on_head(const Request& req) {
    if (!req.announces_body()) return std::nullopt;
    auto fault = faults.take(req.path, true, true);
    if (!fault) return std::nullopt;
    std::optional<Response> r;
    if (fault->status) r = text_response(*fault->status, fault->status_text.value_or(lower(reason_phrase(*fault->status))));
    // Copied because req is const and the entry has to show the body as unread. The request is
    // logged here since on_request will not run for it.
    Request logged = req;
    logged.body_read = false;
    log.record(logged, r ? r->status : 0, fault->specs);
    // Relies on take(), asked for unread faults only, returning none without unread_ms set.
    return std::make_pair(*fault->unread_ms, r);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe, such as standard output after its reader has gone, then fails with
  // an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Args args = parse_args(argc, argv);

  std::string data_text;
  std::string data_name = "the built-in data";
  if (args.data) {
    auto text = read_file(*args.data);
    if (!text) fail("cannot read " + *args.data);
    data_text = std::move(*text);
    data_name = *args.data;
  } else {
    auto bytes = embed::standin_default_data();
    data_text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // Static, so the handler lambdas below can use it without capturing it and it outlives main's
  // locals. It gets a copy of args, which main goes on using.
  static Server server(args);
  ojson doc;
  try {
    doc = ojson::parse(data_text);
  } catch (const ojson::parse_error& e) {
    fail(data_name + ": " + e.what());
  }
  if (auto err = server.monitor.load(doc)) fail(data_name + ": " + *err);
  // Leaves before the log is opened and the port bound, so standard output carries nothing but the
  // document.
  if (args.dump) {
    std::cout << server.monitor.dump().dump(2) << "\n";
    return 0;
  }
  if (args.log) {
    if (auto err = server.log.open_file(*args.log)) fail(*err);
  }
  // Set before listening, so that the first request already meets the faults.
  server.faults.set(args.fault, args.fault_paths, args.fault_count);

  std::string error;
  auto listener = listen_loopback(static_cast<std::uint16_t>(args.port), error);
  if (!listener) fail(error);
  // Printed once the socket is listening, so a test that reads this line can connect at once. The
  // flush matters when standard output is a pipe, where the line would otherwise sit in the
  // buffer; the readable message goes to standard error.
  std::printf("%u\n", static_cast<unsigned>(listener->port));
  std::fflush(stdout);
  std::fprintf(stderr, "standin-monitor: serving %s on http://127.0.0.1:%u\n", data_name.c_str(),
               static_cast<unsigned>(listener->port));

  Handlers h;
  h.on_request = [](Request& req) { return server.on_request(req); };
  h.on_head = [](const Request& req) { return server.on_head(req); };
  h.small_receive_buffer = [] { return server.faults.wants_small_buffer(); };
  serve(*listener, std::move(h), args.max_body);
}
