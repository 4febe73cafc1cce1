// The monitor's record shapes as tables, so that one description serves
// reading bodies and data files, and writing replies in object or positional
// form.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin::records {

using ojson = nlohmann::ordered_json;

enum class Type { U64, I64, U32, I32, F64, Bool, Text, Json };

enum class Rule {
  Required,     // must be present, null refused
  Default,      // absent takes the default, null refused
  Optional,     // absent or null gives none (null)
  DefaultNone,  // as Optional; may be left out at the end of a positional array
  Maybe,        // may be absent (stays absent), null refused; for partial updates
};

struct Field {
  const char* key;
  Type type;
  Rule rule;
  ojson def = nullptr;
  std::vector<std::string> values = {};  // for an enumeration: its strings, in order
};

struct Schema {
  const char* name;  // as given to --positional
  std::vector<Field> fields;
};

// Wire records, fields in declaration order.
extern const Schema kEntry;
extern const Schema kPathSegment;
extern const Schema kSearchHit;
extern const Schema kStats;
extern const Schema kTransfers;
extern const Schema kActiveTransfer;
extern const Schema kFinishedTransfer;
extern const Schema kPendingUpload;
extern const Schema kCacheEvent;
extern const Schema kActivityPage;
extern const Schema kActivityEntry;
extern const Schema kJob;
extern const Schema kJobsResponse;
extern const Schema kRemoteConfig;
extern const Schema kStorageInfo;
const std::vector<const Schema*>& all();

// Checks a JSON object against a schema and returns it with its fields in
// declaration order, defaults filled in and unknown members refused. Throws
// HttpError 400 with a text prefixed by `context`.
ojson normalize(const Schema& s, const ojson& in, const std::string& context);

struct WireForm {
  bool positional = false;
  bool enum_objects = false;
};

// Turns a normalized record into what goes on the wire.
ojson wire(const Schema& s, ojson canonical, WireForm form);

}  // namespace standin::records
