// A small HTTP/1.1 server on plain sockets. The stand-in needs exact control
// over every byte it sends (delays before the status line, stalls and drops in
// the middle of a body, bodies it never reads), which a general-purpose server
// library hides.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

struct Request {
  std::string method;
  std::string target;   // as sent: path and query
  std::string path;     // before "?", not decoded
  std::string query;    // after "?", not decoded
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;
  bool body_read = true;  // false when a fault left the body unread
  std::uint64_t connection = 0;  // 1, 2, ... for the connections accepted, in order

  // Value of a header by case-insensitive name; repeated headers joined by ", ".
  std::optional<std::string> header(std::string_view name) const;
  // Query parameters, "+" and %XX decoded; the first occurrence of a name wins.
  std::map<std::string, std::string> params() const;
  bool announces_body() const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

// What the transport does with one reply, decided per request by the faults.
struct Delivery {
  int delay_ms = 0;                    // before the status line
  int stall_ms = 0;                    // pause inside the body
  std::optional<std::size_t> stall_at; // bytes sent before the pause (default: half)
  bool drop = false;                   // close without sending anything
  bool truncate = false;               // send the headers and half the body, then close
  bool gzip = false;                   // body sent gzip-encoded
};

// Hooks from the transport into the application.
struct Handlers {
  // Called once the request head is read. Returning a hold time means: never
  // read the body, keep the connection open that long, then close. The
  // optional response is then sent at once, before the hold.
  std::function<std::optional<std::pair<int, std::optional<Response>>>(const Request&)> on_head;
  // Builds the reply for a complete request, and how to deliver it.
  std::function<std::pair<Response, Delivery>(Request&)> on_request;
  // Asked once per connection, right after accepting it.
  std::function<bool()> small_receive_buffer;
};

// A text/plain reply, as every error is sent.
Response text_response(int status, std::string text);
std::string reason_phrase(int status);
int hex_digit(char c);  // -1 when not a hexadecimal digit
std::string url_decode(std::string_view s, bool plus_is_space);
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
std::string gzip_compress(std::string_view bytes);
bool is_valid_utf8(std::string_view s);
std::string lower(std::string_view s);

// Binds 127.0.0.1:port (0 picks a free port) and returns the socket and the
// port actually bound, or an error text.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
std::optional<Listener> listen_loopback(std::uint16_t port, std::string& error);

// Accepts connections forever, one detached thread per connection.
[[noreturn]] void serve(Listener listener, Handlers handlers, std::size_t max_body);

}  // namespace standin
