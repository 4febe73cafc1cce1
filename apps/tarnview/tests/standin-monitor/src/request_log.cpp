#include "request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace standin {

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

std::optional<std::string> RequestLog::open_file(const std::string& path) {
  // The log holds authorization headers: readable by the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    ::close(fd);
    return "open " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

void RequestLog::record(const Request& req, int status, const std::vector<std::string>& faults) {
  using ojson = nlohmann::ordered_json;
  ojson r = ojson::object();
  std::lock_guard lock(mu_);
  std::uint64_t seq = ++seq_;
  r["seq"] = seq;
  r["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  r["method"] = req.method;
  r["target"] = req.target;
  r["path"] = req.path;
  r["query"] = req.query;
  r["params"] = req.params();
  r["version"] = req.version;
  r["connection"] = req.connection;
  ojson headers = ojson::object();
  ojson list = ojson::array();
  for (const auto& [k, v] : req.headers) {
    std::string key = lower(k);
    if (!headers.contains(key)) headers[key] = *req.header(key);
    list.push_back(ojson::array({k, v}));
  }
  r["headers"] = std::move(headers);
  r["header_list"] = std::move(list);
  r["body_read"] = req.body_read;
  r["body_size"] = req.body.size();
  r["body"] = is_valid_utf8(req.body) ? ojson(req.body) : ojson(nullptr);
  r["body_base64"] = base64_encode(req.body);
  r["status"] = status;
  r["faults"] = faults;
  // Paths and headers may carry bytes that are not UTF-8; they show as U+FFFD.
  std::string line = r.dump(-1, ' ', false, ojson::error_handler_t::replace);
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }
  lines_.push_back(std::move(line));
  seqs_.push_back(seq);
}

std::string RequestLog::since(std::uint64_t since) {
  std::lock_guard lock(mu_);
  std::string out = "[";
  bool first = true;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (seqs_[i] <= since) continue;
    if (!first) out += ",";
    out += lines_[i];
    first = false;
  }
  out += "]";
  return out;
}

std::size_t RequestLog::clear() {
  std::lock_guard lock(mu_);
  std::size_t n = lines_.size();
  lines_.clear();
  seqs_.clear();
  return n;
}

}  // namespace standin
