// Every request under "/api/" as the stand-in received it, for client tests:
// kept in memory (served at /__requests) and optionally appended to a file,
// one JSON object per line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.hpp"

namespace standin {

class RequestLog {
 public:
  ~RequestLog();
  // Opens (creating, mode 0600) the file to append to; an error text on failure.
  std::optional<std::string> open_file(const std::string& path);
  void record(const Request& req, int status, const std::vector<std::string>& faults);
  // Records after sequence number `since`, oldest first, as a JSON array.
  std::string since(std::uint64_t since);
  std::size_t clear();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;  // each one record, serialized
  std::vector<std::uint64_t> seqs_;
  std::uint64_t seq_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace standin
