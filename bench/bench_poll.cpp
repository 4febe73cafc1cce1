// One statistics poll against an HTTPS monitor on loopback, the way the
// application polls every five seconds: with connections kept between
// requests, with a new connection that resumes the TLS session (what a
// POST gets), and with everything new, as every request was made before
// connections were kept (a full handshake each time).
//
// The server is our own, started here: a TLS listener on 127.0.0.1 with a
// self-signed certificate made at start-up. Only these requests trust it,
// through a private request field the product never sets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/api.hpp"
#include "api/http.hpp"

namespace {

// Times a whole poll, from request to parsed statistics, against a TLS server running in the same
// process. The three benchmarks share poll(), which turns a Mode into request flags and fetches
// the one server from monitor(), started on first use. That server accepts on a detached thread,
// gives each connection a thread of its own and answers with kStats. Its two running totals, read
// before and after the timed loop, show how many connections and resumed sessions a mode really
// caused.
constexpr const char* kStats =
    R"({"total_inodes":48213,"dirty_count":3,"cached_count":20411,"partial_count":12,)"
    R"("pinned_count":310,"cache_size_bytes":83886080000,"sync_error_count":1})";

// The freeing function is a template argument, so the deleter holds no state. unique_ptr skips it
// when the pointer is null.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const noexcept { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Free<SSL_CTX, SSL_CTX_free>>;

// Prints OpenSSL's queued errors first, since the exception carries only the name of the step.
[[noreturn]] void fail(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

// A P-256 key and a certificate for 127.0.0.1, valid for a day, signed by
// itself.
std::pair<KeyPtr, CertPtr> self_signed() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  CertPtr cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting a minute in the past makes the certificate already valid at the first handshake.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  // The name belongs to the certificate and must not be freed here. Using it as issuer too is what
  // makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tarnview bench"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The URL names the host by address, so verification needs an IP entry here; the CN would not
  // match. CA:TRUE lets the certificate act as its own issuer in the client's CA file.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) fail("certificate extension");
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("certificate signing");
  return {std::move(key), std::move(cert)};
}

// A keep-alive HTTPS server answering every request with the statistics.
class TlsMonitor {
 public:
  TlsMonitor() {
    auto [key, cert] = self_signed();
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    // The context takes its own references, so key and cert may go when the constructor ends.
    if (!ctx_ || SSL_CTX_use_certificate(ctx_.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1)
      fail("server context");

    ca_file_ = (std::filesystem::temp_directory_path() / ("tarnview-bench-ca-" + std::to_string(::getpid()) + ".pem"))
                   .string();
    std::FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (!f || PEM_write_X509(f, cert.get()) != 1) fail("writing the certificate");
    std::fclose(f);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname writes it back into a for
    // the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // The detached thread uses this for as long as it runs, so the object must outlive it.
    std::thread([this] { accept_loop(); }).detach();
  }
  ~TlsMonitor() { std::filesystem::remove(ca_file_); }

  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_file_; }
  std::size_t connections() const { return connections_.load(); }
  std::size_t resumed() const { return resumed_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Counted before the handshake, so a connection whose handshake fails is included.
      ++connections_;
      std::thread([this, c] { serve(c); }).detach();
    }
  }

  void serve(int c) {
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      if (SSL_session_reused(ssl)) ++resumed_;
      const std::string body = kStats;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      // Kept across reads: a blank line split between two reads is still found, and two requests
      // arriving in one read get two replies.
      std::string in;
      char buf[4096];
      for (;;) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = in.find("\r\n\r\n")) != std::string::npos) {
          in.erase(0, end + 4);  // requests carry no body
          if (SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) <= 0) break;
        }
      }
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
    SSL_free(ssl);
    ::close(c);
  }

  CtxPtr ctx_;
  std::string ca_file_;
  std::string url_;
  int fd_ = -1;
  // Atomic because server threads write the totals while the benchmark thread reads them.
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> resumed_{0};
};

TlsMonitor& monitor() {
  static TlsMonitor* m = new TlsMonitor;  // serves until the process ends
  return *m;
}

enum class Mode { Kept, FreshConnection, Isolated };

void poll(benchmark::State& bench, Mode mode) {
  TlsMonitor& m = monitor();
  api::http::Request req;
  req.url = m.url() + "/api/stats";
  req.headers = {"Authorization: " + api::basic_auth("pw")};
  req.ca_file = m.ca_file();
  // Kept sets neither flag, FreshConnection only this one, and Isolated both.
  req.fresh_connection = mode != Mode::Kept;
  req.isolated = mode == Mode::Isolated;
  const api::Limits limits;
  // The server outlives each run, so its totals carry over and only differences belong to this
  // one.
  const std::size_t before = m.connections();
  const std::size_t resumed_before = m.resumed();
  for (auto _ : bench) {
    auto reply = api::http::perform(req, limits);
    if (!reply) {
      bench.SkipWithError(reply.error().c_str());
      break;
    }
    // Parsing is inside the timed loop, so it counts towards the poll.
    auto stats = api::Api::json_body<state::types::Stats>(std::move(reply).value());
    if (!stats) {
      bench.SkipWithError(stats.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(stats->total_inodes);
  }
  // New connections and resumed TLS sessions per poll.
  bench.counters["connections"] =
      benchmark::Counter(static_cast<double>(m.connections() - before), benchmark::Counter::kAvgIterations);
  // kAvgIterations divides by the iteration count: 500 resumed sessions in 500 polls show as 1,
  // none as 0.
  bench.counters["resumed"] =
      benchmark::Counter(static_cast<double>(m.resumed() - resumed_before), benchmark::Counter::kAvgIterations);
}

void BM_PollKeptConnection(benchmark::State& s) { poll(s, Mode::Kept); }
void BM_PollNewConnectionResumedSession(benchmark::State& s) { poll(s, Mode::FreshConnection); }
void BM_PollEverythingNew(benchmark::State& s) { poll(s, Mode::Isolated); }

// Wall time, because a poll mostly waits for the server's threads, which the calling thread's CPU
// time leaves out.
BENCHMARK(BM_PollEverythingNew)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PollNewConnectionResumedSession)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PollKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
