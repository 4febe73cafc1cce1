#pragma once
// Strict decoding of monitor replies into records. The reader's rules are
// the monitor's wire format: unknown keys are skipped, repeated keys are
// refused, records may also come as positional arrays, enumerations must
// match exactly, integers must fit their field, nesting stops at 127 levels
// and only white space may follow the value.
//
// A failure gives one text: "<message> at line <L> column <C>".
#include <string>
#include <string_view>
#include <vector>

#include <tarn/result.hpp>

#include "state/types/records.hpp"

namespace state::types {

// Decodes the complete text of one reply as T. Instantiated (in decode.cpp)
// for exactly these T:
//   std::vector<Entry>, std::vector<SearchHit>, Stats, Transfers,
//   ActivityPage, JobsResponse, Job, RemoteConfig, StorageInfo, and
//   nlohmann::json (any JSON value; include <nlohmann/json.hpp> to use it).
// Any other record defined with the kit in json_decode.hpp may be decoded
// with json::decode_text<T> from that header.
template <class T>
tarn::Result<T, std::string> decode(std::string_view text);

}  // namespace state::types
