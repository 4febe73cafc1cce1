#pragma once
// One HTTP exchange over libcurl, with the client's time limits, proxy
// choice and reply size cap. Internal to the monitor client.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarn/result.hpp>

#include "api/api.hpp"

namespace api::http {

// Initialises libcurl once for the process; every entry point calls it
// before a worker can use curl.
void global_init();

struct Request {
  const char* method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order after curl's own
  // The body: `body` in memory, or `body_fd` (read from its current offset)
  // when it is not -1. Either way `body_size` bytes are announced and sent.
  bool has_body = false;
  std::string_view body;
  int body_fd = -1;
  std::string body_path;  // for the text of a failed read of body_fd
  std::uint64_t body_size = 0;
  // The reply body is read up to one byte past this.
  std::size_t max_body = kMaxReplyBytes;
  // A 2xx reply ends the exchange once its headers are in; its body is not read.
  bool skip_body_on_success = false;
  // The body is a file upload: it fails only after limits.upload_stall
  // without progress, and its time is not counted in limits.total.
  bool upload = false;
  // A new connection rather than a kept one (still kept afterwards). A
  // request that changes something is never sent over a connection the
  // monitor may be closing, where libcurl would send it a second time.
  bool fresh_connection = false;

  // For the poll benchmark only (the program never sets these):
  // trust only the certificates in this PEM file, verification still on;
  std::string ca_file;
  // and make the request as every request was made before connections were
  // kept: a connection of its own, closed afterwards, nothing shared.
  bool isolated = false;
};

// The reply once its status and headers arrived, or the client's text for a
// failure before that (connection, TLS, sending, a time limit, the URL).
tarn::Result<Reply, std::string> perform(const Request& req, const Limits& limits);

// The proxy for a request to `host` ("" for a direct connection): never one
// for a loopback host, else the first valid of ALL_PROXY, all_proxy,
// HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy.
std::string proxy_for(std::string_view host);

// 127.0.0.0/8, ::1 (also written "[::1]" or IPv4-mapped) or "localhost" (also "localhost.").
bool is_loopback_host(std::string_view host);

}  // namespace api::http
