/*
 * Runs an HTTP/1.1 server on blocking sockets, one thread per connection, and holds the text and
 * encoding helpers that go with it. Request bytes pass from a receive buffer through the head
 * parser and the body reader to the handlers, and their reply goes out under a Delivery that may
 * delay, stall, cut or drop it. For each request the order is head, on_head, 100 Continue, body,
 * on_request, reply. The handlers are shared by the connection threads and may be called from
 * several at once.
 */
#include "http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace standin {

namespace {

// Limit on what is buffered while searching for the end of a head or line. It is tested after a
// failed search and before the next read, so the buffer can pass it by one fill() of at most 65536
// bytes.
constexpr std::size_t kMaxHead = 64 * 1024;
// Receive time-out. A recv that waits this long fails, which ends idle keep-alive connections as
// well as clients that stop in the middle of a request.
constexpr int kIdleSeconds = 60;

// Folds ASCII letters only and ignores the locale; other bytes have to match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the argument's storage, so that storage has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Owns the socket: each return from handle_connection closes it through the destructor, and
// copying is disabled because two owners would close one descriptor twice. buf_ keeps bytes
// received but not yet consumed. One recv may bring a head, its body and the start of the next
// request, so each read method takes its part off the front and leaves the rest.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { ::close(fd_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads until the blank line that ends a request head. False on EOF,
  // error, time-out or an oversized head.
  bool read_head(std::string& head) {
    for (;;) {
      auto pos = buf_.find("\r\n\r\n");
      if (pos != std::string::npos) {
        // The head loses the whole four-byte terminator, including the CRLF of its last line, so
        // parse_head has to accept a last line that has no ending.
        head = buf_.substr(0, pos);
        buf_.erase(0, pos + 4);
        return true;
      }
      if (buf_.size() > kMaxHead) return false;
      if (!fill()) return false;
    }
  }

  // Appends to out, which lets read_body collect several chunks in one string. When a read fails,
  // out is left as it was.
  bool read_exact(std::size_t n, std::string& out) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

  // The CRLF is consumed but not returned, so a blank line comes back as an empty string;
  // read_body recognises the end of the trailers by that.
  bool read_line(std::string& line) {
    for (;;) {
      auto pos = buf_.find("\r\n");
      if (pos != std::string::npos) {
        line = buf_.substr(0, pos);
        buf_.erase(0, pos + 2);
        return true;
      }
      if (buf_.size() > kMaxHead) return false;
      if (!fill()) return false;
    }
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // send may accept part of the data, so the loop continues with the remainder. MSG_NOSIGNAL
      // makes writing to a closed peer an ordinary error instead of a SIGPIPE.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd() const { return fd_; }

 private:
  // Blocks until some bytes arrive. End of stream, an error and the receive time-out all give
  // false.
  bool fill() {
    char tmp[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buf_;
};

// On false, req may already be partly filled. The path is kept undecoded, so later prefix tests
// such as "/api/" see the bytes as the client sent them.
bool parse_head(const std::string& head, Request& req) {
  std::size_t eol = head.find("\r\n");
  std::string_view line = std::string_view(head).substr(0, eol);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  req.method = std::string(line.substr(0, sp1));
  // For "GET /api/stats?x=1 HTTP/1.1" the spaces are at 3 and 18, so the target is the 14
  // characters from index 4; it then splits into the path "/api/stats" and the query "x=1".
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  // A third space in the request line ends up in the version, which then fails this prefix test.
  if (req.method.empty() || req.target.empty() || req.version.rfind("HTTP/1.", 0) != 0) return false;
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string_view h = std::string_view(head).substr(pos, next - pos);
    // For the last line next is head.size(), so pos lands beyond the end and the loop stops.
    pos = next + 2;
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
  }
  return true;
}

// Bad and TooLarge are answered with 400 and 413, while Closed, a failed read, gets no reply. The
// connection ends after each of the three, since the start of a following request can no longer be
// located.
enum class BodyResult { Ok, Bad, TooLarge, Closed };

BodyResult read_body(Conn& c, Request& req, std::size_t max_body) {
  auto te = req.header("Transfer-Encoding");
  if (te && ieq(trim(*te), "chunked")) {
    for (;;) {
      std::string line;
      if (!c.read_line(line)) return BodyResult::Closed;
      auto semi = line.find(';');
      // Chunk extensions are cut off at the semicolon: "1a;x=y" leaves "1a", a chunk of 26 bytes.
      std::string size_text(trim(std::string_view(line).substr(0, semi)));
      if (size_text.empty()) return BodyResult::Bad;
      std::size_t size = 0;
      for (char ch : size_text) {
        int d = hex_digit(ch);
        if (d < 0) return BodyResult::Bad;
        // Tested before multiplying, so size cannot overflow however many digits arrive. With a
        // max_body of 268435456 the bound is 16777216, and anything above that times 16 would
        // exceed the limit.
        if (size > (max_body >> 4)) return BodyResult::TooLarge;
        size = size * 16 + static_cast<std::size_t>(d);
      }
      if (size == 0) {
        // Trailers end with an empty line.
        for (;;) {
          if (!c.read_line(line)) return BodyResult::Closed;
          if (line.empty()) return BodyResult::Ok;
        }
      }
      // Counts the chunks already collected, so the limit covers the whole body and not one chunk.
      if (req.body.size() + size > max_body) return BodyResult::TooLarge;
      if (!c.read_exact(size, req.body)) return BodyResult::Closed;
      if (!c.read_line(line) || !line.empty()) return BodyResult::Bad;
    }
  }
  auto cl = req.header("Content-Length");
  // Without a length there is no body: a request cannot mark the end of its body by closing the
  // connection, because the reply still has to come back on it.
  if (!cl) return BodyResult::Ok;
  std::string_view v = trim(*cl);
  if (v.empty()) return BodyResult::Bad;
  std::size_t n = 0;
  for (char ch : v) {
    // Accepting digits alone also refuses signs and differing or repeated lengths, which header()
    // joins into text like "5, 5".
    if (ch < '0' || ch > '9') return BodyResult::Bad;
    // Keeps n * 10 + 9 within size_t.
    if (n > (SIZE_MAX - 9) / 10) return BodyResult::TooLarge;
    n = n * 10 + static_cast<std::size_t>(ch - '0');
  }
  if (n > max_body) return BodyResult::TooLarge;
  // Reserved after the limit test, so an excessive announced length never causes an allocation.
  req.body.reserve(n);
  return c.read_exact(n, req.body) ? BodyResult::Ok : BodyResult::Closed;
}

// The length is passed in and not taken from r.body, because gzip changes it and a truncated reply
// announces more than is sent.
std::string head_bytes(const Response& r, std::size_t length, bool gzip, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
  out += "Server: standin-monitor\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (gzip) out += "Content-Encoding: gzip\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sends a reply; false when the connection must close afterwards.
bool deliver(Conn& c, const Response& r, const Delivery& d, bool keep_alive) {
  // The delay precedes the drop test, so with both set the client waits in silence before the
  // connection closes.
  sleep_ms(d.delay_ms);
  if (d.drop) return false;
  std::string body = d.gzip ? gzip_compress(r.body) : r.body;
  // After a truncated body the client cannot tell where another reply would start, so the head
  // announces the close.
  bool keep = keep_alive && !d.truncate;
  // A truncated reply always falls short of what its head promised, even an empty one.
  std::size_t length = d.truncate && body.empty() ? 1 : body.size();
  if (!c.write_all(head_bytes(r, length, d.gzip, keep))) return false;
  std::string_view rest = body;
  if (d.truncate) {
    // A 5-byte body announces 5 and sends 2; an empty one announces 1 and sends none. The write's
    // result is ignored because the connection closes either way.
    c.write_all(rest.substr(0, rest.size() / 2));
    return false;
  }
  if (d.stall_ms > 0) {
    // Without stall_at a 10-byte body pauses after 5 bytes. A stall_at past the end is reduced to
    // the body size, so the pause then follows the last byte.
    std::size_t at = std::min(d.stall_at.value_or(rest.size() / 2), rest.size());
    if (!c.write_all(rest.substr(0, at))) return false;
    rest.remove_prefix(at);
    sleep_ms(d.stall_ms);
  }
  if (!c.write_all(rest)) return false;
  return keep;
}

// Takes over fd and serves requests on it one after another until a read or write fails or a reply
// ends the connection. Bytes of a following request stay in c between rounds.
void handle_connection(int fd, std::uint64_t connection, const Handlers& h, std::size_t max_body) {
  Conn c(fd);
  timeval tv{kIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (h.small_receive_buffer && h.small_receive_buffer()) {
    // So that a client sending a body nobody reads blocks after a little data.
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  for (;;) {
    std::string head;
    if (!c.read_head(head)) return;
    Request req;
    if (!parse_head(head, req)) {
      deliver(c, text_response(400, "malformed request"), {}, false);
      return;
    }
    req.connection = connection;
    bool keep_alive = req.version == "HTTP/1.1";
    if (auto conn = req.header("Connection")) {
      if (ieq(*conn, "close")) keep_alive = false;
      else if (ieq(*conn, "keep-alive")) keep_alive = true;
    }
    if (h.on_head) {
      if (auto hold = h.on_head(req)) {
        req.body_read = false;
        if (hold->second) deliver(c, *hold->second, {}, true);
        // The socket stays open during this sleep because c is still alive; returning closes it
        // with the body unread.
        sleep_ms(hold->first);
        return;
      }
    }
    if (auto expect = req.header("Expect"); expect && ieq(*expect, "100-continue")) {
      // Sent after on_head has let the request through, so a client waiting for this line keeps
      // waiting when its body is to stay unread.
      if (!c.write_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    switch (read_body(c, req, max_body)) {
      case BodyResult::Ok:
        break;
      case BodyResult::Bad:
        deliver(c, text_response(400, "malformed request body"), {}, false);
        return;
      case BodyResult::TooLarge:
        deliver(c, text_response(413, "request body too large"), {}, false);
        return;
      case BodyResult::Closed:
        return;
    }
    auto [resp, delivery] = h.on_request(req);
    if (!deliver(c, resp, delivery, keep_alive)) return;
  }
}

}  // namespace

Response text_response(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

std::optional<std::string> Request::header(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [k, v] : headers) {
    if (!ieq(k, name)) continue;
    if (out) *out += ", " + v;
    else out = v;
  }
  return out;
}

std::map<std::string, std::string> Request::params() const {
  std::map<std::string, std::string> out;
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = url_decode(part.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : url_decode(part.substr(eq + 1), true);
    // emplace does not replace an existing key: "a=1&&b&a=2" gives a the value "1" and b an empty
    // one, and the empty part is skipped.
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// Looks at the headers alone, so on_head can ask before a body has been read.
bool Request::announces_body() const {
  if (auto te = header("Transfer-Encoding")) return true;
  auto cl = header("Content-Length");
  return cl && trim(*cl) != "0";
}

std::string reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hexadecimal digits after it is kept as it is: "%41" becomes "A", but "%4"
// stays "%4".
std::string url_decode(std::string_view s, bool plus_is_space) {
  const auto hex = hex_digit;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One or two bytes left over are padded to four characters: "M" is 77, which gives the indexes
  // 19 and 16 and so "TQ==".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // Padding is accepted only in the last two places of the last group. A character after it,
      // as in "TQ=A", is refused below.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                      std::uint32_t(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    // Each "=" drops one output byte: "TQ==" yields just "M".
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
  // stream.
  out.resize(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Even empty input compresses to a non-empty gzip stream, so an empty result means failure.
  return rc == Z_STREAM_END ? out : std::string{};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; the test also keeps the loop below
    // within bounds.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode's range. C0 80 decodes to 0,
    // which needs no second byte, and ED A0 80 decodes to D800, a surrogate.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<Listener> listen_loopback(std::uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Lets a restarted server bind a port that still has old connections in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    error = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (::listen(fd, 128) < 0) {
    error = std::string("listen: ") + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  // With port 0 the kernel picks the number at bind, so it has to be read back. The caller
  // receives the open descriptor.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return Listener{fd, ntohs(addr.sin_port)};
}

void serve(Listener listener, Handlers handlers, std::size_t max_body) {
  std::uint64_t connections = 0;
  for (;;) {
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted or aborted accept is retried at once. Other errors wait 10 ms first, so a
      // lasting one such as running out of descriptors does not spin.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) sleep_ms(10);
        continue;
      }
      sleep_ms(10);
      continue;
    }
    try {
      // Touched by the accepting thread alone, so the counter needs no lock.
      const std::uint64_t connection = ++connections;
      // The thread refers to this function's own handlers, which stay valid because serve never
      // returns. If no thread can be started, no Conn owns fd yet and it is closed below.
      std::thread([fd, connection, &handlers, max_body] { handle_connection(fd, connection, handlers, max_body); })
          .detach();
    } catch (const std::system_error&) {
      ::close(fd);
    }
  }
}

}  // namespace standin
