// The request core: the handle, one request, the reply check and the upload
// of a local file.
#include "api/api.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tarn/text.hpp>
#include <tarn/utf8.hpp>

#include "api/files.hpp"
#include "api/http.hpp"
#include "api/text.hpp"
#include "encoding/url.hpp"
#include "state/types/decode.hpp"
#include "state/types/display.hpp"

namespace api {

namespace st = state::types;

std::string ApiError::text() const {
  struct Visit {
    std::string operator()(const Request& e) const { return "request failed: " + e.text; }
    std::string operator()(const Http& e) const { return fmt::format("HTTP {}: {}", e.status, e.body); }
    std::string operator()(const Shape& e) const { return "unexpected response shape: " + e.text; }
    // The limit goes into the text as the raw byte count, since this case carries no data of its
    // own.
    std::string operator()(const TooLarge&) const {
      return fmt::format("response exceeds {} bytes", kMaxReplyBytes);
    }
  };
  return std::visit(Visit{}, value);
}

std::string ApiError::into_text() && { return text(); }

std::string basic_auth(std::string_view password) {
  std::string credentials = "tarnwell:";
  credentials += password;
  return "Basic " + text::base64(credentials);
}

// Trailing slashes are cut from the base because request paths are appended to it directly: a base
// ending in "//" joined with "/api/upload" gives a single slash.
Api::Api(std::string_view url, std::optional<std::string_view> password, EventSender tx, Limits limits)
    : tx_(std::move(tx)), base_(url), limits_(limits) {
  // Before any worker can reach curl.
  http::global_init();
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  // A password that is present but empty still produces an Authorization header; only an absent
  // one leaves it out.
  if (password) auth_ = basic_auth(*password);
}

template <class T>
ApiResult<T> Api::json_body(Reply reply) {
  // perform sets read_error when the head arrived but the body broke off, so a partial body is
  // rejected before its status or content is looked at.
  if (reply.read_error) return tarn::err(ApiError::Request{"failed to read response: " + *reply.read_error});
  // An overlong body is not a read_error: on_write stops one byte past the request's max_body, and
  // the size is what gives it away here.
  if (reply.body.size() > kMaxReplyBytes) return tarn::err(ApiError::TooLarge{});
  // A valid reply, as nearly every one is, is used where it lies: a copy of
  // a large folder's would double what the reply adds to the peak.
  const std::string body =
      tarn::utf8::valid(reply.body) ? std::move(reply.body) : tarn::utf8::sanitize(reply.body);
  // When a sanitized copy was made, this frees the original bytes before decoding starts.
  reply.body = std::string();
  // perform follows no redirects, so a 302 also ends here, as an Http error with its trimmed body.
  if (reply.status < 200 || reply.status > 299)
    return tarn::err(ApiError::Http{reply.status, std::string(tarn::text::trim(body))});
  auto decoded = st::decode<T>(body);
  if (!decoded) return tarn::err(ApiError::Shape{std::move(decoded).error()});
  return std::move(decoded).value();
}

namespace {

void add_auth(http::Request& req, const std::optional<std::string>& auth) {
  if (auth) req.headers.push_back("Authorization: " + *auth);
}

}  // namespace

// The path is appended unchanged, so it must start with a slash and already be encoded. Errors
// from perform mean no complete reply head came; later failures travel inside the reply to
// json_body.
template <class T>
ApiResult<T> Api::get_json(std::string_view path) const {
  http::Request req;
  req.method = "GET";
  req.url = base_ + std::string(path);
  add_auth(req, auth_);
  auto reply = http::perform(req, limits_);
  if (!reply) return tarn::err(ApiError::Request{std::move(reply).error()});
  return json_body<T>(std::move(reply).value());
}

ApiResult<nlohmann::json> Api::post_json(std::string_view path, const nlohmann::json& body) const {
  // Replacing invalid UTF-8 keeps the writer from throwing on a worker.
  const std::string content = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  http::Request req;
  req.method = "POST";
  req.url = base_ + std::string(path);
  req.headers = {"Content-Type: application/json; charset=utf-8", fmt::format("Content-Length: {}", content.size())};
  add_auth(req, auth_);
  req.has_body = true;
  req.body = content;
  // on_read copies from body until body_size bytes are handed over, so this must equal the length
  // of body and the Content-Length above.
  req.body_size = content.size();
  // A kept connection may already have been closed by the server, so the POST opens its own.
  req.fresh_connection = true;
  auto reply = http::perform(req, limits_);
  if (!reply) return tarn::err(ApiError::Request{std::move(reply).error()});
  return json_body<nlohmann::json>(std::move(reply).value());
}

ApiResult<nlohmann::json> Api::post_json(std::string_view path, InoBody body) const {
  return post_json(path, nlohmann::json::object({{"ino", body.ino}}));
}

tarn::Result<std::uint64_t, std::string> Api::post_file(std::uint64_t parent_ino, std::string_view name,
                                                        const std::string& local_path) const {
  auto source = files::open_source(local_path);
  if (!source) return tarn::err(std::move(source).error());
  // The size seen at opening is both the Content-Length and the most on_read will send; bytes
  // appended to the file later are left out.
  const std::uint64_t size = source->size;

  http::Request req;
  req.method = "POST";
  req.url = fmt::format("{}/api/upload?parent_ino={}&name={}", base_, parent_ino, encoding::url::url_encode(name));
  req.headers = {"Content-Type: application/octet-stream", fmt::format("Content-Length: {}", size)};
  add_auth(req, auth_);
  req.has_body = true;
  // The request only borrows the descriptor, so source has to stay alive until perform returns.
  req.body_fd = source->fd.get();
  req.body_path = tarn::utf8::sanitize(local_path);
  req.body_size = size;
  req.max_body = kMaxUploadErrorBytes;
  // On a 2xx head on_header ends the transfer, which perform does not count as a failure; the body
  // then stays empty.
  req.skip_body_on_success = true;
  // Time spent sending the body is kept out of the total limit, and the stall limit applies
  // instead.
  req.upload = true;
  req.fresh_connection = true;
  auto reply = http::perform(req, limits_);
  if (!reply) return tarn::err(std::move(reply).error());
  if (reply->status >= 200 && reply->status <= 299) return size;
  // The error text, only when the whole body came as valid UTF-8.
  std::string_view body;
  // Otherwise the text stays empty, and a status of 507 reads "HTTP 507: ".
  if (!reply->read_error && reply->body.size() <= kMaxUploadErrorBytes && tarn::utf8::valid(reply->body))
    body = reply->body;
  return tarn::err(fmt::format("HTTP {}: {}", reply->status, st::truncate(body, 200)));
}

// The reply types of the monitor's read requests.
#define TARN_API_REPLY(T)                                         \
  template ApiResult<T> Api::get_json<T>(std::string_view) const; \
  template ApiResult<T> Api::json_body<T>(Reply);
// The template bodies are visible only in this file, so a new reply type needs a line here or its
// callers will not link.
TARN_API_REPLY(std::vector<st::Entry>)
TARN_API_REPLY(std::vector<st::SearchHit>)
TARN_API_REPLY(nlohmann::json)
TARN_API_REPLY(st::StorageInfo)
TARN_API_REPLY(st::ActivityPage)
TARN_API_REPLY(st::JobsResponse)
TARN_API_REPLY(st::RemoteConfig)
TARN_API_REPLY(st::Job)
TARN_API_REPLY(st::Stats)
TARN_API_REPLY(st::Transfers)
#undef TARN_API_REPLY

}  // namespace api
