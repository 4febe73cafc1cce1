#include "api/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/testing.hpp"
#include "api/text.hpp"

namespace api::http {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Connections kept between requests.
//
// libcurl keeps the connection of a finished request in the connection cache
// of its multi handle. One cache shared by all requests (a CURLSH with
// CURL_LOCK_DATA_CONNECT) is what libcurl 7.88 documents as unsupported
// between concurrent threads ("A shared connection cache is not
// thread-safe"), and here every request runs on a thread of its own. So the
// multi handles are kept instead: a request takes an idle one, with the
// connections it holds, adds its own easy handle, and gives it back at the
// end. One multi handle, and so each connection, serves one request at a
// time. DNS answers and TLS sessions, which libcurl does share safely across
// threads, are shared by all requests through one CURLSH with its locks.
class Pool {
 public:
  // Never destroyed: detached workers may still use it while the process ends.
  static Pool& get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // An idle multi handle that last served `origin` (so holds its
  // connections), else the one idle longest, else a new one. Null only when
  // libcurl is out of memory.
  CURLM* take(const std::string& origin) {
    {
      std::lock_guard lock(m_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->origin != origin) continue;
        CURLM* multi = it->multi;
        idle_.erase(std::next(it).base());
        return multi;
      }
      if (idle_.size() == kMaxIdle) {
        CURLM* multi = idle_.front().multi;
        idle_.erase(idle_.begin());
        return multi;
      }
    }
    return curl_multi_init();
  }

  // Keeps `multi` for a later request to `origin`; when kMaxIdle are kept,
  // the one idle longest is closed with its connections.
  void give(std::string origin, CURLM* multi) {
    CURLM* closed = nullptr;
    {
      std::lock_guard lock(m_);
      if (idle_.size() == kMaxIdle) {
        closed = idle_.front().multi;
        idle_.erase(idle_.begin());
      }
      idle_.push_back({std::move(origin), multi});
    }
    if (closed) curl_multi_cleanup(closed);
  }

  // Null when the share could not be set up; requests then share nothing.
  CURLSH* share() const noexcept { return share_; }

 private:
  // Enough for the requests the application starts together (a refresh
  // starts five); each multi handle keeps up to four connections.
  static constexpr std::size_t kMaxIdle = 8;

  Pool() {
    idle_.reserve(kMaxIdle + 1);
    CURLSH* s = curl_share_init();
    if (s == nullptr) return;
    if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Pool::lock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      curl_share_cleanup(s);
      return;
    }
    share_ = s;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  struct Idle {
    std::string origin;
    CURLM* multi;
  };
  std::mutex m_;
  std::vector<Idle> idle_;  // oldest first
  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];  // one per kind of shared data
};

// The multi handle of one request: from the pool and back, or (isolated) a
// new one closed at the end.
class MultiLease {
 public:
  MultiLease(std::string origin, bool isolated)
      : origin_(std::move(origin)), pooled_(!isolated), m_(pooled_ ? Pool::get().take(origin_) : curl_multi_init()) {}
  ~MultiLease() {
    if (m_ == nullptr) return;
    if (pooled_)
      Pool::get().give(std::move(origin_), m_);
    else
      curl_multi_cleanup(m_);
  }
  MultiLease(const MultiLease&) = delete;
  MultiLease& operator=(const MultiLease&) = delete;

  CURLM* get() const noexcept { return m_; }
  // A multi handle that failed is not trusted with another request.
  void discard() noexcept { pooled_ = false; }

 private:
  std::string origin_;
  bool pooled_;
  CURLM* m_;
};

// Removes the easy handle from its multi handle on every way out.
struct Attached {
  CURLM* multi;
  CURL* easy;
  ~Attached() { curl_multi_remove_handle(multi, easy); }
};

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // "localhost." is the same name written in full, and curl connects it the same way.
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.size() == 9 && ::strncasecmp(name.data(), "localhost", 9) == 0) return true;
  const std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<testing::CurlFault> g_fault{testing::CurlFault::None};

bool injected(testing::CurlFault f) { return g_fault.load(std::memory_order_relaxed) == f; }

struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// A proxy value that names a proxy the client can use: a host, and a scheme
// curl speaks to proxies (plain "host:port" counts as http).
bool usable_proxy(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, value, CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  CurlText scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || *host.p == '\0')
    return false;
  for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
    if (::strcasecmp(scheme.p, known) == 0) return true;
  return false;
}

const char* no_proxy_list() {
  for (const char* name : {"NO_PROXY", "no_proxy"})
    if (const char* v = std::getenv(name)) return v;
  return "";
}

struct Exchange {
  const Request* req = nullptr;
  CURL* h = nullptr;
  // sending
  bool resolved = false;
  Clock::time_point resolved_at;
  bool headers_sent = false;
  std::uint32_t tail = 0;  // the last four bytes of the request head sent so far
  std::uint64_t handed = 0;
  Clock::time_point last_progress;
  std::optional<std::string> body_error;
  // receiving
  bool head_done = false;
  bool stopped_on_success = false;
  bool overflow = false;
  std::string body;
};

int on_sockopt(void* p, curl_socket_t, curlsocktype purpose) {
  auto* x = static_cast<Exchange*>(p);
  // The first connection socket means the name is resolved.
  if (purpose == CURLSOCKTYPE_IPCXN && !x->resolved) {
    x->resolved = true;
    x->resolved_at = Clock::now();
  }
  return CURL_SOCKOPT_OK;
}

// curl reports the request head here as it writes it (also in parts when
// the socket takes it piece by piece); the blank line ends it. The head of a
// proxy tunnel is part of connecting, not the request.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  if (type != CURLINFO_HEADER_OUT) return 0;
  if (std::string_view(data, n).rfind("CONNECT ", 0) == 0) return 0;
  for (std::size_t i = 0; i < n; ++i) x->tail = (x->tail << 8) | static_cast<unsigned char>(data[i]);
  if (x->tail == 0x0D0A0D0Au) x->headers_sent = true;
  return 0;
}

std::size_t on_read(char* buf, std::size_t size, std::size_t nitems, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const Request& r = *x->req;
  x->headers_sent = true;  // curl asks for body bytes only once the head is out
  const std::uint64_t left = r.body_size - x->handed;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * nitems, left));
  if (want == 0) return 0;
  std::size_t got;
  if (r.body_fd < 0) {
    std::memcpy(buf, r.body.data() + x->handed, want);
    got = want;
  } else {
    ssize_t n;
    do {
      n = ::read(r.body_fd, buf, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int e = errno;
      x->body_error = fmt::format("read {}: {}", r.body_path, text::os_error(e));
      return CURL_READFUNC_ABORT;
    }
    got = static_cast<std::size_t>(n);
  }
  x->handed += got;
  if (got > 0) x->last_progress = Clock::now();
  return got;
}

std::size_t on_header(char* data, std::size_t size, std::size_t nitems, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const std::size_t n = size * nitems;
  const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(x->h, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // not an interim 1xx head
      x->head_done = true;
      if (x->req->skip_body_on_success && code <= 299) {
        x->stopped_on_success = true;
        return 0;  // ends the transfer without reading the body
      }
    }
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t nitems, void* p) {
  auto* x = static_cast<Exchange*>(p);
  const std::size_t n = size * nitems;
  const std::size_t limit = x->req->max_body;
  const std::size_t room = limit + 1 - x->body.size();
  x->body.append(data, std::min(n, room));
  if (x->body.size() > limit) {
    x->overflow = true;  // one byte past the limit is enough to know
    return 0;
  }
  return n;
}

long ms_of(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

}  // namespace

std::string proxy_for(std::string_view host) {
  if (is_loopback_host(host)) return "";
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* v = std::getenv(name);
    if (usable_proxy(v)) return v;
  }
  return "";
}

tarn::Result<Reply, std::string> perform(const Request& req, const Limits& limits) {
  global_init();

  UrlPtr url(curl_url());
  if (!url) return tarn::err(std::string("out of memory"));
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), 0); rc != CURLUE_OK)
    return tarn::err(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  CurlText scheme, host, port;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK)
    return tarn::err(std::string("invalid URL: no host"));
  const std::string proxy = proxy_for(host.p);
  // Where the connections of this request go: what a kept connection must
  // match to be of use.
  std::string origin = proxy;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.p, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT) == CURLUE_OK)
    origin = fmt::format("{}://{}:{} {}", scheme.p, host.p, port.p, proxy);

  // A header that does not make it into the list would go missing from the
  // request (the Authorization header among them): that fails the request.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  auto add_header = [&](const char* line) {
    curl_slist* grown = injected(testing::CurlFault::HeaderList) ? nullptr : curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;  // the list stays as it was
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const std::string& line : req.headers)
    if (!add_header(line.c_str())) return tarn::err(std::string("out of memory"));
  if (!add_header("Expect:")) return tarn::err(std::string("out of memory"));  // no 100-continue round trip

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  MultiLease multi(std::move(origin), req.isolated);
  if (!easy || !multi.get()) return tarn::err(std::string("failed to create the HTTP client"));
  CURL* h = easy.get();

  Exchange x;
  x.req = &req;
  x.h = h;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Every option must take: one refused (out of memory, a value curl will
  // not have, such as a NO_PROXY list over its length limit) fails the
  // request rather than sending it with a setting missing.
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_USERAGENT, "tarnview/0.1");
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy_list());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_SOCKOPTFUNCTION, &on_sockopt);
  set(CURLOPT_SOCKOPTDATA, &x);
  set(CURLOPT_VERBOSE, 1L);  // only to see the request head go out
  set(CURLOPT_DEBUGFUNCTION, &on_debug);
  set(CURLOPT_DEBUGDATA, &x);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &x);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, &x);
  if (req.isolated) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  } else {
    if (CURLSH* share = Pool::get().share()) set(CURLOPT_SHARE, share);
    if (req.fresh_connection) set(CURLOPT_FRESH_CONNECT, 1L);
  }
  if (!req.ca_file.empty()) set(CURLOPT_CAINFO, req.ca_file.c_str());
  if (std::strcmp(req.method, "POST") == 0) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, &x);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.has_body ? req.body_size : 0));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  if (setup != CURLE_OK) return tarn::err(fmt::format("cannot set up the request: {}", curl_easy_strerror(setup)));

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    return tarn::err(std::string("failed to create the HTTP client"));
  Attached attached{multi.get(), h};

  // curl has no limits of its own for the phases before the reply body, so
  // the exchange is driven here and every phase is timed between polls.
  const auto start = Clock::now();
  const std::uint64_t body_size = req.has_body ? req.body_size : 0;
  Clock::duration uncounted{0};  // an upload's body time, outside the total
  auto last = start;
  bool connected = false, sent_seen = false, all_sent = false;
  Clock::time_point connected_at, sent_at, all_sent_at;
  std::optional<std::string> timeout;
  std::optional<std::string> multi_error;
  int running = 1;
  for (;;) {
    const bool in_upload_body = req.upload && sent_seen && !all_sent && !x.head_done;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    const auto now = Clock::now();
    if (in_upload_body) uncounted += now - last;
    last = now;
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    if (!connected) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0 || x.headers_sent) {
        connected = true;
        connected_at = now;
      }
    }
    if (x.headers_sent && !sent_seen) {
      sent_seen = true;
      sent_at = now;
    }
    if (sent_seen && !all_sent && x.handed >= body_size) {
      all_sent = true;
      all_sent_at = now;
    }
    if (running == 0) break;

    Clock::time_point deadline = start + limits.total + uncounted;
    std::string what = fmt::format("operation timed out after {} ms", ms_of(limits.total));
    auto consider = [&](Clock::time_point d, std::string text) {
      if (d < deadline) {
        deadline = d;
        what = std::move(text);
      }
    };
    if (!x.head_done) {
      if (!connected) {
        if (x.resolved)
          consider(x.resolved_at + limits.connect,
                   fmt::format("connection timed out after {} ms", ms_of(limits.connect)));
      } else if (!sent_seen) {
        consider(connected_at + limits.send_headers,
                 fmt::format("timed out sending the request after {} ms", ms_of(limits.send_headers)));
      } else if (!all_sent) {
        if (req.upload)
          consider(std::max(x.last_progress, sent_at) + limits.upload_stall,
                   fmt::format("upload stalled: no progress for {} ms", ms_of(limits.upload_stall)));
      } else {
        consider(all_sent_at + limits.recv_headers,
                 fmt::format("timed out waiting for the response after {} ms", ms_of(limits.recv_headers)));
      }
    }
    if (now >= deadline) {
      timeout = std::move(what);
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const CURLMcode pc = injected(testing::CurlFault::Poll)
                             ? CURLM_OUT_OF_MEMORY
                             : curl_multi_poll(multi.get(), nullptr, 0,
                                               static_cast<int>(std::clamp<long long>(left, 1, 1000)), nullptr);
    if (pc != CURLM_OK) {
      multi_error = curl_multi_strerror(pc);
      break;
    }
  }

  CURLcode code = CURLE_OK;
  if (running == 0 && !multi_error) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
      if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (multi_error) multi.discard();

  Reply reply;
  reply.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  std::optional<std::string> failure;
  if (timeout) {
    failure = std::move(timeout);
  } else if (multi_error) {
    failure = std::move(multi_error);
  } else if (!x.overflow && !x.stopped_on_success && code != CURLE_OK) {
    failure = x.body_error ? *x.body_error : std::string(errbuf[0] ? errbuf : curl_easy_strerror(code));
  }
  if (failure && !x.head_done) return tarn::err(std::move(*failure));
  reply.body = std::move(x.body);
  reply.read_error = std::move(failure);
  return reply;
}

}  // namespace api::http

namespace api::testing {

void inject_curl_fault(CurlFault fault) { http::g_fault.store(fault, std::memory_order_relaxed); }

}  // namespace api::testing
