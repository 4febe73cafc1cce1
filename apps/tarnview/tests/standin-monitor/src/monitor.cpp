/*
 * Keeps an in-memory file tree with its upload queue, caches, jobs and activity list, and answers
 * JSON requests about it. A request enters through handle, which takes the lock, lets advance
 * finish whatever has come due, and passes to route; route picks a handler that checks its input,
 * changes the shared maps and lists, and builds a reply. Nothing runs in the background, so
 * time-based work shows up only when a request or a dump comes in. nodes_ holds the entries and
 * kids_ indexes them by parent and name, so changes to the tree must keep both in step. load
 * replaces the whole state from a document, and dump writes one in the same layout.
 */
#include "monitor.hpp"

#include <algorithm>
#include <ctime>
#include <functional>

#include "records.hpp"

namespace standin {

namespace rec = records;

namespace {

// Inode of the root folder. Walks up the tree stop here, and attach gives this inode no entry in
// kids_.
constexpr std::uint64_t kRoot = 1;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirMode = 040755;

// Wall-clock seconds since the Unix epoch, used for times shown to clients. Deadlines for jobs and
// uploads use steady_clock instead, so setting the system clock does not make them fire early or
// late.
std::uint64_t now_s() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// gmtime_r converts to UTC, which is what makes the literal Z in the format true, and it writes to
// the caller's tm rather than a shared one. Example: 1717200000 gives 2024-06-01T00:00:00Z, 20
// characters, which fits the buffer with its terminator.
std::string rfc3339(std::uint64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// An estimate, since no data is compressed here: a third of the size, rounded down, plus 20. So
// 3000 gives 1020, while 10 gives 23, more than the input. An empty file stays at 0.
std::uint64_t zstd_size(std::uint64_t size) { return size == 0 ? 0 : size / 3 + 20; }

// Changes only the bytes A to Z. Bytes of multi-byte UTF-8 characters lie outside that range and
// pass through intact, so accented letters keep their case and still compare as different.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Throws a 400 on the first rule broken, so callers run it before they touch the tree. The slash
// is barred because path_of joins names with it, and the limit of 255 counts bytes, not
// characters. Text that is not UTF-8 is refused because the JSON library's dump throws on it by
// default.
void check_name(const std::string& name) {
  if (name.empty()) throw HttpError{400, "name must not be empty"};
  if (name == "." || name == "..") throw HttpError{400, "invalid name `" + name + "`"};
  if (name.size() > 255) throw HttpError{400, "name is longer than 255 bytes"};
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    throw HttpError{400, "name must not contain `/` or NUL"};
  if (!is_valid_utf8(name)) throw HttpError{400, "name is not valid UTF-8"};
}

// The result means something only when ok comes back true. Signs, spaces and empty text fail. The
// cap of 20 characters matches the length of the largest 64-bit value, and leading zeros count
// towards it.
std::uint64_t parse_u64_text(const std::string& text, bool& ok) {
  ok = !text.empty() && text.size() <= 20;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. With
    // v at 1844674407370955161, a final digit of 5 passes and gives exactly UINT64_MAX; a 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) {
      ok = false;
      break;
    }
    v = v * 10 + d;
  }
  return v;
}

// The default covers only an absent parameter. One that is present but empty or malformed is a 400
// even when a default exists, and passing nullopt makes the parameter mandatory.
std::uint64_t param_u64(const std::map<std::string, std::string>& params, const char* key,
                        std::optional<std::uint64_t> def) {
  auto it = params.find(key);
  if (it == params.end()) {
    if (def) return *def;
    throw HttpError{400, std::string("missing query parameter `") + key + "`"};
  }
  bool ok;
  std::uint64_t v = parse_u64_text(it->second, ok);
  if (!ok) throw HttpError{400, std::string("query parameter `") + key + "` must be an unsigned integer"};
  return v;
}

// Request bodies, each checked against its shape.
const rec::Schema kInoBody{"ino-body", {{"ino", rec::Type::U64, rec::Rule::Required}}};
const rec::Schema kMoveBody{"move-body",
                            {{"ino", rec::Type::U64, rec::Rule::Required},
                             {"parent_ino", rec::Type::U64, rec::Rule::Required}}};
const rec::Schema kRenameBody{"rename-body",
                              {{"ino", rec::Type::U64, rec::Rule::Required},
                               {"name", rec::Type::Text, rec::Rule::Required}}};
const rec::Schema kMkdirBody{"mkdir-body",
                             {{"name", rec::Type::Text, rec::Rule::Required},
                              {"parent_ino", rec::Type::U64, rec::Rule::Required}}};
// post_format compares the format only with "zstd" and takes other text as plain, so it relies on
// this list naming the accepted values.
const rec::Schema kFormatBody{"format-body",
                              {{"format", rec::Type::Text, rec::Rule::Required, nullptr, {"plain", "zstd"}},
                               {"ino", rec::Type::U64, rec::Rule::Required}}};
// Used for rescan and repair, which take no fields. route still insists on a non-empty JSON body
// for them, so a client sends {}.
const rec::Schema kEmptyBody{"empty-body", {}};
// The fields are Maybe because post_config must tell "not sent" from "sent": it tests with
// contains and then walks just the keys it received. cache_dir and mount_point are left out, and
// post_config answers those with a message of its own.
const rec::Schema kConfigBody{"config-body",
                              {
                                  {"remote_sync_interval_secs", rec::Type::U64, rec::Rule::Maybe},
                                  {"local_sync_interval_secs", rec::Type::U64, rec::Rule::Maybe},
                                  {"cache_target_gb", rec::Type::F64, rec::Rule::Maybe},
                                  {"cache_max_gb", rec::Type::F64, rec::Rule::Maybe},
                                  {"cache_evict_buffer_gb", rec::Type::F64, rec::Rule::Maybe},
                              }};

// The data document.
const rec::Schema kDataDoc{"data",
                           {
                               {"config", rec::Type::Json, rec::Rule::Maybe},
                               {"entries", rec::Type::Json, rec::Rule::Maybe},
                               {"generated_files", rec::Type::Json, rec::Rule::Maybe},
                               {"pending", rec::Type::Json, rec::Rule::Maybe},
                               {"active", rec::Type::Json, rec::Rule::Maybe},
                               {"finished", rec::Type::Json, rec::Rule::Maybe},
                               {"cache_events", rec::Type::Json, rec::Rule::Maybe},
                               {"activity", rec::Type::Json, rec::Rule::Maybe},
                               {"generated_activity", rec::Type::U64, rec::Rule::Maybe},
                               {"jobs", rec::Type::Json, rec::Rule::Maybe},
                               {"stats", rec::Type::Json, rec::Rule::Maybe},
                               {"next_ino", rec::Type::U64, rec::Rule::Maybe},
                           }};
// Fields with a fixed fallback use Default. Those marked Optional are tested for null in load,
// because their fallback depends on other fields: mode on the entry type, cached_bytes on
// is_cached and size, encoded_size on format and size.
const rec::Schema kDataEntry{"data-entry",
                             {
                                 {"ino", rec::Type::U64, rec::Rule::Required},
                                 {"parent_ino", rec::Type::U64, rec::Rule::Required},
                                 {"name", rec::Type::Text, rec::Rule::Required},
                                 {"entry_type", rec::Type::Text, rec::Rule::Required, nullptr, {"File", "Directory"}},
                                 {"size", rec::Type::U64, rec::Rule::Default, 0},
                                 {"mtime", rec::Type::I64, rec::Rule::Default, 0},
                                 {"remote_id", rec::Type::Text, rec::Rule::Optional},
                                 {"is_cached", rec::Type::Bool, rec::Rule::Default, false},
                                 {"dirty", rec::Type::Bool, rec::Rule::Default, false},
                                 {"deleted", rec::Type::Bool, rec::Rule::Default, false},
                                 {"is_pinned", rec::Type::Bool, rec::Rule::Default, false},
                                 {"version", rec::Type::U64, rec::Rule::Default, 1},
                                 {"sync_error", rec::Type::Bool, rec::Rule::Default, false},
                                 {"mode", rec::Type::U32, rec::Rule::Optional},
                                 {"cached_bytes", rec::Type::U64, rec::Rule::Optional},
                                 {"format", rec::Type::Text, rec::Rule::Default, "plain", {"plain", "zstd"}},
                                 {"zstd_level", rec::Type::I32, rec::Rule::Optional},
                                 {"encoded_size", rec::Type::U64, rec::Rule::Optional},
                                 // Computed on every reply; accepted so that a reply can be pasted in.
                                 {"tree_size", rec::Type::Json, rec::Rule::Optional},
                                 {"path", rec::Type::Json, rec::Rule::Optional},
                             }};
// A missing name or size is taken from the tree node with the same inode, so an entry for a node
// already in the tree needs only its ino.
const rec::Schema kDataPending{"data-pending",
                               {
                                   {"ino", rec::Type::U64, rec::Rule::Required},
                                   {"name", rec::Type::Text, rec::Rule::Optional},
                                   {"size", rec::Type::U64, rec::Rule::Optional},
                                   {"sync_error", rec::Type::Bool, rec::Rule::Default, false},
                               }};
// A compact way to ask for many files. With parent_ino 1 and count 3, the defaults give file-1,
// file-2 and file-3 with sizes 4096, 4097 and 4098.
const rec::Schema kDataGenerated{"data-generated",
                                 {
                                     {"parent_ino", rec::Type::U64, rec::Rule::Required},
                                     {"count", rec::Type::U64, rec::Rule::Required},
                                     {"prefix", rec::Type::Text, rec::Rule::Default, "file-"},
                                     {"size", rec::Type::U64, rec::Rule::Default, 4096},
                                 }};

// Returns a reference into doc, or to a shared empty array when the key is absent, so callers can
// loop without a special case. doc must outlive the result. A value that is present but not an
// array, null included, is a 400.
const ojson& array_member(const ojson& doc, const char* key, const std::string& ctx) {
  static const ojson empty = ojson::array();
  auto it = doc.find(key);
  if (it == doc.end()) return empty;
  if (!it->is_array()) throw HttpError{400, ctx + "`" + key + "` must be an array"};
  return *it;
}

// The three sizes are written as floating point so that they serialize as such; post_config and
// load convert theirs to double to keep it that way. post_config also reads cache_target_gb and
// cache_max_gb from the stored object without testing that they exist.
ojson default_config() {
  ojson c = ojson::object();
  c["remote_sync_interval_secs"] = 60;
  c["local_sync_interval_secs"] = 10;
  c["cache_dir"] = "/var/cache/tarnwell";
  c["mount_point"] = "/mnt/tarnwell";
  c["cache_target_gb"] = 10.0;
  c["cache_max_gb"] = 20.0;
  c["cache_evict_buffer_gb"] = 2.0;
  return c;
}

// Built once, on first use. route consults it to tell an unknown path (404) from a wrong method
// (405), and the order of the methods becomes the order in the Allow header. A new endpoint needs
// a row here and a branch in route.
const std::map<std::string, std::vector<std::string>>& endpoints() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"/api/stats", {"GET"}},          {"/api/transfers", {"GET"}},   {"/api/activity", {"GET"}},
      {"/api/children", {"GET"}},       {"/api/search", {"GET"}},      {"/api/config", {"GET", "POST"}},
      {"/api/jobs", {"GET"}},           {"/api/format", {"GET", "POST"}}, {"/api/audit", {"GET"}},
      {"/api/audit/repair", {"POST"}},  {"/api/rescan", {"POST"}},     {"/api/move", {"POST"}},
      {"/api/rename", {"POST"}},        {"/api/delete", {"POST"}},     {"/api/mkdir", {"POST"}},
      {"/api/format-tree", {"POST"}},   {"/api/pin", {"POST"}},        {"/api/unpin", {"POST"}},
      {"/api/download", {"POST"}},      {"/api/evict", {"POST"}},      {"/api/retry", {"POST"}},
      {"/api/dismiss", {"POST"}},       {"/api/upload", {"POST"}},
  };
  return table;
}

// Compares the media type alone: the text from the first semicolon on and any blanks before it are
// dropped, and case is ignored. "Application/JSON ; charset=utf-8" therefore equals
// "application/json". want must be given in lower case, as only the header is folded.
bool media_type_is(const std::optional<std::string>& header, const char* want) {
  if (!header) return false;
  std::string t = header->substr(0, header->find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return lower_ascii(t) == want;
}

ojson ok_reply() {
  ojson r = ojson::object();
  r["ok"] = true;
  return r;
}

}  // namespace

// Starts with a root folder in place, because the tree walks and the checks on parents count on
// one. attach also lifts next_ino_ above the root's inode. load builds its scratch Monitor through
// here, so a document without a root entry still ends up with a root.
Monitor::Monitor(Settings settings) : settings_(std::move(settings)) {
  std::lock_guard lock(mu_);
  config_ = default_config();
  Node root;
  root.ino = kRoot;
  root.dir = true;
  root.mode = kDirMode;
  root.version = 1;
  root.remote_id = "root";
  attach(root);
}

// ---- tree helpers ----------------------------------------------------------

Node& Monitor::node(std::uint64_t ino) {
  // Lookup for inodes that come from a client: an unknown one ends the request with a 404.
  // Internal walks use nodes_ directly instead.
  auto it = nodes_.find(ino);
  if (it == nodes_.end()) throw HttpError{404, "inode " + std::to_string(ino) + " not found"};
  return it->second;
}

// Gives 404 for an unknown inode and 400 for a file. post_move, post_mkdir and post_upload call it
// just for these checks and ignore the result.
Node& Monitor::dir_node(std::uint64_t ino) {
  Node& n = node(ino);
  if (!n.dir) throw HttpError{400, "inode " + std::to_string(ino) + " is not a directory"};
  return n;
}

// Collects names from the node up to the root, then joins them in reverse: a.txt inside docs is
// gathered as a.txt, docs and returned as /docs/a.txt. The loop has no step limit, so parent links
// must not form a circle; post_move and load refuse anything that would create one.
std::string Monitor::path_of(const Node& n) const {
  if (n.ino == kRoot) return "/";
  std::vector<const std::string*> parts;
  const Node* cur = &n;
  while (cur->ino != kRoot) {
    parts.push_back(&cur->name);
    auto it = nodes_.find(cur->parent);
    // A parent that is not in nodes_ ends the walk, and the path then starts at the highest
    // ancestor found.
    if (it == nodes_.end()) break;
    cur = &it->second;
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + **it;
  return out;
}

// True also when both inodes are the same. post_move asks whether the target lies inside the moved
// folder: moving 5 into its own child 8 climbs from 8 to 5 and is refused. The guard limits the
// climb to one step more than there are nodes, so it ends even on a circular chain.
bool Monitor::inside(std::uint64_t ino, std::uint64_t ancestor) const {
  for (std::size_t guard = 0; guard <= nodes_.size(); ++guard) {
    if (ino == ancestor) return true;
    if (ino == kRoot) return false;
    auto it = nodes_.find(ino);
    if (it == nodes_.end()) return false;
    ino = it->second.parent;
  }
  return false;
}

// Exact byte comparison, so names that differ only in case can share a folder. Callers use this to
// refuse a duplicate before linking, since attach does not check.
std::optional<std::uint64_t> Monitor::child_named(std::uint64_t parent, const std::string& name) const {
  auto k = kids_.find(parent);
  if (k == kids_.end()) return std::nullopt;
  auto c = k->second.find(name);
  if (c == k->second.end()) return std::nullopt;
  return c->second;
}

// Breadth-first walk in which out is both the result and the queue. It indexes rather than
// iterates because push_back may move the storage. The starting inode comes first and parents come
// before their children, so the result is never empty, even for a file.
std::vector<std::uint64_t> Monitor::subtree(std::uint64_t ino) const {
  std::vector<std::uint64_t> out{ino};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto k = kids_.find(out[i]);
    if (k != kids_.end())
      for (const auto& [name, ino] : k->second) out.push_back(ino);
  }
  return out;
}

// Adds up file sizes and skips folders, walking the whole subtree on each call. at() throws if
// kids_ names an inode missing from nodes_, so the two maps have to agree.
std::uint64_t Monitor::tree_size(std::uint64_t ino) const {
  std::uint64_t total = 0;
  for (auto i : subtree(ino)) {
    const Node& n = nodes_.at(i);
    if (!n.dir) total += n.size;
  }
  return total;
}

// Stores the node and links it under its parent. The inode, parent and name are copied first
// because n is moved from. next_ino_ only rises: attaching inode 40 makes the next new one at
// least 41. A name already taken in that folder would have its link overwritten, so callers check
// first.
void Monitor::attach(Node n) {
  std::uint64_t ino = n.ino;
  std::uint64_t parent = n.parent;
  std::string name = n.name;
  next_ino_ = std::max(next_ino_, ino + 1);
  nodes_[ino] = std::move(n);
  if (ino != kRoot) kids_[parent][name] = ino;
}

// Removes only the link from the parent; the node stays in nodes_ for the caller to erase or
// relink. It finds the link by the node's current parent and name, so it must run before either is
// changed.
void Monitor::detach(std::uint64_t ino) {
  auto it = nodes_.find(ino);
  if (it == nodes_.end()) return;
  auto k = kids_.find(it->second.parent);
  if (k != kids_.end()) k->second.erase(it->second.name);
}

// Takes name and path as text, not a node, because after a delete the node no longer exists. New
// entries go to the front, which makes page 1 of the activity list the newest. Callers that move
// or rename log after the change, so the path is the new one.
void Monitor::log_activity(const std::string& action, std::uint64_t ino, const std::string& name,
                           const std::string& path, std::uint64_t size, const std::string& status,
                           const std::string& error) {
  ojson a = ojson::object();
  a["id"] = next_activity_++;
  a["timestamp"] = rfc3339(now_s());
  a["action"] = action;
  a["ino"] = ino;
  a["name"] = name;
  a["path"] = path;
  a["size"] = size;
  a["status"] = status;
  a["error_message"] = error;
  activity_.insert(activity_.begin(), std::move(a));
}

// Repeats of the same kind on the same inode are folded into the latest event instead of adding a
// row. Evicting inode 7 twice for 100 and then 50 bytes leaves one event with 150 bytes, count 2
// and its original first_at. Any other event in between starts a new row.
void Monitor::cache_event(const std::string& kind, const Node& n, std::uint64_t bytes) {
  std::uint64_t now = now_s();
  if (!cache_events_.empty()) {
    ojson& last = cache_events_.back();
    if (last["kind"] == kind && last["ino"] == n.ino) {
      last["bytes"] = last["bytes"].get<std::uint64_t>() + bytes;
      last["count"] = last["count"].get<std::uint64_t>() + 1;
      last["last_at"] = now;
      return;
    }
  }
  ojson e = ojson::object();
  e["kind"] = kind;
  e["ino"] = n.ino;
  e["name"] = n.name;
  e["bytes"] = bytes;
  e["count"] = 1;
  e["first_at"] = now;
  e["last_at"] = now;
  cache_events_.push_back(std::move(e));
  // Keeps the latest 50. Here the newest is at the back, unlike activity_, so the oldest is
  // dropped from the front.
  if (cache_events_.size() > 50) cache_events_.erase(cache_events_.begin());
}

// ---- replies ---------------------------------------------------------------

bool Monitor::positional(const char* record) const {
  // The setting holds record names, and the name "all" switches every record at once.
  return settings_.positional.count("all") > 0 || settings_.positional.count(record) > 0;
}

Response Monitor::reply(const ojson& value) const {
  Response r;
  r.body = settings_.pretty ? value.dump(2) : value.dump();
  return r;
}

// Only folders carry a tree_size and only files carry cached_bytes; the other kind gets null
// rather than 0. tree_size and path are computed afresh each time, so listing a folder walks the
// full subtree of each folder in it.
ojson Monitor::entry_json(const Node& n) const {
  ojson e = ojson::object();
  e["ino"] = n.ino;
  e["parent_ino"] = n.parent;
  e["name"] = n.name;
  e["size"] = n.dir ? 0 : n.size;
  e["entry_type"] = n.dir ? "Directory" : "File";
  e["mtime"] = n.mtime;
  e["remote_id"] = n.remote_id ? ojson(*n.remote_id) : ojson(nullptr);
  e["is_cached"] = n.is_cached;
  e["dirty"] = n.dirty;
  e["deleted"] = n.deleted;
  e["is_pinned"] = n.is_pinned;
  e["version"] = n.version;
  e["sync_error"] = n.sync_error;
  e["mode"] = n.mode;
  e["tree_size"] = n.dir ? ojson(tree_size(n.ino)) : ojson(nullptr);
  e["cached_bytes"] = n.dir ? ojson(nullptr) : ojson(n.cached_bytes);
  e["path"] = path_of(n);
  return rec::wire(rec::kEntry, std::move(e), {positional("entry"), settings_.enum_objects});
}

ojson Monitor::stats_json() const {
  // Figures supplied by a loaded document win outright: while they are set, changes to the tree do
  // not alter this reply.
  if (fixed_stats_) return rec::wire(rec::kStats, *fixed_stats_, {positional("stats"), settings_.enum_objects});
  std::uint64_t dirty = 0, cached = 0, partial = 0, pinned = 0, bytes = 0, errors = 0;
  // The flags add as 0 or 1. Dirty, pinned and error counts include folders, while the lines after
  // the skip count files only. A file of 100 bytes with 40 cached and is_cached false adds 1 to
  // partial and 40 to bytes.
  for (const auto& [ino, n] : nodes_) {
    dirty += n.dirty;
    pinned += n.is_pinned;
    errors += n.sync_error;
    if (n.dir) continue;
    cached += n.is_cached;
    partial += !n.is_cached && n.cached_bytes > 0;
    bytes += n.cached_bytes;
  }
  ojson s = ojson::object();
  s["total_inodes"] = nodes_.size();
  s["dirty_count"] = dirty;
  s["cached_count"] = cached;
  s["partial_count"] = partial;
  s["pinned_count"] = pinned;
  s["cache_size_bytes"] = bytes;
  s["sync_error_count"] = errors;
  return rec::wire(rec::kStats, std::move(s), {positional("stats"), settings_.enum_objects});
}

ojson Monitor::transfers_json() const {
  // One form object is shared by all the lists below. The lambda captures it by reference and
  // resets its positional flag from the name of each schema.
  rec::WireForm form{false, settings_.enum_objects};
  auto list = [&](const std::vector<ojson>& items, const rec::Schema& s) {
    ojson arr = ojson::array();
    form.positional = positional(s.name);
    for (const auto& i : items) arr.push_back(rec::wire(s, i, form));
    return arr;
  };
  ojson t = ojson::object();
  t["active"] = list(active_, rec::kActiveTransfer);
  t["finished"] = list(finished_, rec::kFinishedTransfer);
  ojson pending = ojson::array();
  std::uint64_t total = 0;
  // pending_ holds structs rather than JSON, so it is converted by hand and cannot go through the
  // lambda. The flag must be set here, or the rows would take the value left by the finished list.
  form.positional = positional("pending-upload");
  for (const auto& p : pending_) {
    ojson o = ojson::object();
    o["ino"] = p.ino;
    o["name"] = p.name;
    o["size"] = p.size;
    o["sync_error"] = p.sync_error;
    pending.push_back(rec::wire(rec::kPendingUpload, std::move(o), form));
    total += p.size;
  }
  t["pending"] = std::move(pending);
  t["total_pending_bytes"] = total;
  t["pending_count"] = pending_.size();
  t["cache_events"] = list(cache_events_, rec::kCacheEvent);
  return rec::wire(rec::kTransfers, std::move(t), {positional("transfers"), settings_.enum_objects});
}

// finished_at and error are null until the job has them, so a client can tell a running job from
// one that ended.
ojson Monitor::job_json(const Job& j) const {
  ojson o = ojson::object();
  o["id"] = j.id;
  o["status"] = j.status;
  o["started_at"] = j.started_at;
  o["finished_at"] = j.finished_at ? ojson(*j.finished_at) : ojson(nullptr);
  o["result"] = j.result;
  o["error"] = j.error ? ojson(*j.error) : ojson(nullptr);
  return rec::wire(rec::kJob, std::move(o), {positional("job"), settings_.enum_objects});
}

ojson Monitor::config_json() const {
  return rec::wire(rec::kRemoteConfig, config_, {positional("config"), settings_.enum_objects});
}

// ---- request dispatch -------------------------------------------------------

Response Monitor::handle(const Request& req) {
  // Held for the whole request, so requests run one at a time. The handlers and helpers below rely
  // on this lock and do not take it themselves.
  std::lock_guard lock(mu_);
  // Must come before route, so that the reply already reflects jobs and uploads whose time has
  // passed.
  advance();
  try {
    return route(req);
  } catch (const HttpError& e) {
    // Any check below can end a request by throwing HttpError, which becomes a plain reply here. A
    // throw does not undo changes, so handlers finish their checks before they modify anything.
    return text_response(e.status, e.message);
  }
}

// Checks run from general to specific: path, method, content type, empty body, JSON syntax, and
// then the handler's own rules. A request with several mistakes is answered for the first of
// these.
Response Monitor::route(const Request& req) {
  const auto& table = endpoints();
  auto ep = table.find(req.path);
  if (ep == table.end()) throw HttpError{404, "no such endpoint: " + req.path};
  const auto& methods = ep->second;
  if (std::find(methods.begin(), methods.end(), req.method) == methods.end()) {
    // HTTP expects a 405 to name the permitted methods. For /api/config this builds "GET, POST".
    std::string allow;
    for (const auto& m : methods) allow += (allow.empty() ? "" : ", ") + m;
    Response r = text_response(405, "method " + req.method + " not allowed on " + req.path);
    r.headers.emplace_back("Allow", allow);
    return r;
  }
  const std::string& p = req.path;
  if (req.method == "GET") {
    if (p == "/api/stats") return reply(stats_json());
    if (p == "/api/transfers") return reply(transfers_json());
    if (p == "/api/activity") return reply(get_activity(req));
    if (p == "/api/children") return reply(get_children(req));
    if (p == "/api/search") return reply(get_search(req));
    if (p == "/api/config") return reply(config_json());
    if (p == "/api/jobs") return reply(get_jobs(req));
    if (p == "/api/format") return reply(get_format(req));
    // Although a GET, this starts a job; the result is fetched later through /api/jobs.
    if (p == "/api/audit") return reply(start_job("audit"));
  }
  // Handled before the JSON checks because an upload carries raw bytes and names its target in the
  // query string. An empty body is valid here and makes an empty file.
  if (p == "/api/upload") return reply(post_upload(req));

  if (!media_type_is(req.header("Content-Type"), "application/json"))
    throw HttpError{415, "expected a JSON body (Content-Type: application/json)"};
  if (req.body.empty()) throw HttpError{400, "missing JSON body"};
  ojson body;
  try {
    body = ojson::parse(req.body);
  } catch (const ojson::parse_error& e) {
    // The library's message begins with a bracketed exception id. Cutting two characters past the
    // closing bracket leaves only the readable part, and a message without that prefix is passed
    // on whole.
    std::string what = e.what();
    auto close = what.find("] ");
    throw HttpError{400, "invalid JSON body: " + (close == std::string::npos ? what : what.substr(close + 2))};
  }
  if (p == "/api/config") return reply(post_config(body));
  if (p == "/api/move") return reply(post_move(body));
  if (p == "/api/rename") return reply(post_rename(body));
  if (p == "/api/delete") return reply(post_delete(body));
  if (p == "/api/mkdir") return reply(post_mkdir(body));
  if (p == "/api/format") return reply(post_format(body, false));
  if (p == "/api/format-tree") return reply(post_format(body, true));
  // Dropping the five characters of "/api/" leaves the action word, so /api/pin becomes pin. The
  // same word selects the behaviour in the handler and is the label in the activity list.
  if (p == "/api/pin" || p == "/api/unpin" || p == "/api/download" || p == "/api/evict")
    return reply(post_cache_action(p.substr(5), body));
  if (p == "/api/retry" || p == "/api/dismiss") return reply(post_pending_action(p.substr(5), body));
  if (p == "/api/audit/repair" || p == "/api/rescan") {
    // Called only for its checks; the normalized result is not needed.
    rec::normalize(kEmptyBody, body, "");
    return reply(start_job(p == "/api/rescan" ? "rescan" : "repair"));
  }
  // Reached when the table allows a POST for which there is no branch above.
  throw HttpError{404, "no such endpoint: " + p};
}

// ---- reads -----------------------------------------------------------------

ojson Monitor::get_children(const Request& req) {
  auto params = req.params();
  const Node& d = dir_node(param_u64(params, "ino", std::nullopt));
  std::vector<const Node*> list;
  if (auto k = kids_.find(d.ino); k != kids_.end())
    for (const auto& [name, c] : k->second) list.push_back(&nodes_.at(c));
  // Folders come first, then names in byte order, so capitals sort before small letters: folder b,
  // then Z.txt, then a.txt. Sorting pointers leaves the nodes where they are.
  std::sort(list.begin(), list.end(), [](const Node* a, const Node* b) {
    if (a->dir != b->dir) return a->dir;
    return a->name < b->name;
  });
  ojson out = ojson::array();
  for (const Node* n : list) out.push_back(entry_json(*n));
  return out;
}

// Matches the text anywhere in a name, ignoring ASCII case. Folder names higher up in the path do
// not count as a match.
ojson Monitor::get_search(const Request& req) {
  auto params = req.params();
  auto q = params.find("q");
  if (q == params.end()) throw HttpError{400, "missing query parameter `q`"};
  std::uint64_t limit = param_u64(params, "limit", 50);
  if (limit < 1 || limit > 1000) throw HttpError{400, "limit must be between 1 and 1000"};
  ojson out = ojson::array();
  std::string needle = lower_ascii(q->second);
  // An empty string is found in every name, so without this the whole tree would match. It comes
  // after the limit check, so a bad limit is reported even when q is empty.
  if (needle.empty()) return out;
  std::vector<const Node*> hits;
  for (const auto& [ino, n] : nodes_) {
    if (ino == kRoot) continue;
    if (lower_ascii(n.name).find(needle) != std::string::npos) hits.push_back(&n);
  }
  // Paths are worked out once per hit, not inside the comparison. Sorting comes before the limit
  // is applied, so a short result holds the first hits by path, not whichever were found first.
  std::vector<std::pair<std::string, const Node*>> sorted;
  for (const Node* n : hits) sorted.emplace_back(path_of(*n), n);
  std::sort(sorted.begin(), sorted.end());
  rec::WireForm seg_form{positional("path-segment"), settings_.enum_objects};
  for (const auto& [path, n] : sorted) {
    if (out.size() >= limit) break;
    ojson segs = ojson::array();
    std::vector<const Node*> chain;
    // Climbs from the hit to just below the root; the reversed walk that follows lists segments
    // from the top down. A hit at /docs/a.txt gets the segments docs and a.txt, with the hit
    // itself last.
    for (const Node* cur = n; cur->ino != kRoot;) {
      chain.push_back(cur);
      auto it = nodes_.find(cur->parent);
      if (it == nodes_.end()) break;
      cur = &it->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      ojson s = ojson::object();
      s["ino"] = (*it)->ino;
      s["name"] = (*it)->name;
      segs.push_back(rec::wire(rec::kPathSegment, std::move(s), seg_form));
    }
    ojson h = ojson::object();
    h["ino"] = n->ino;
    h["name"] = n->name;
    h["entry_type"] = n->dir ? "Directory" : "File";
    h["size"] = n->dir ? 0 : n->size;
    h["is_cached"] = n->is_cached;
    h["path"] = std::move(segs);
    out.push_back(rec::wire(rec::kSearchHit, std::move(h), {positional("search-hit"), settings_.enum_objects}));
  }
  return out;
}

ojson Monitor::get_activity(const Request& req) {
  auto params = req.params();
  std::uint64_t page = param_u64(params, "page", 1);
  std::uint64_t limit = param_u64(params, "limit", 50);
  if (page < 1) throw HttpError{400, "page must be at least 1"};
  if (limit < 1 || limit > 500) throw HttpError{400, "limit must be between 1 and 500"};
  ojson data = ojson::array();
  rec::WireForm form{positional("activity-entry"), settings_.enum_objects};
  std::uint64_t first = page - 1;
  // Compares before multiplying, so a huge page number cannot wrap round to a valid offset. With
  // 120 entries and a limit of 50 the quotient is 2: page 3 starts at 100 and returns 20 entries,
  // page 4 is skipped and stays empty. total is still reported for a page past the end.
  if (first <= activity_.size() / limit) {
    first *= limit;
    for (std::uint64_t i = first; i < activity_.size() && i < first + limit; ++i)
      data.push_back(rec::wire(rec::kActivityEntry, activity_[i], form));
  }
  ojson out = ojson::object();
  out["data"] = std::move(data);
  out["total"] = activity_.size();
  return rec::wire(rec::kActivityPage, std::move(out), {positional("activity-page"), settings_.enum_objects});
}

ojson Monitor::get_jobs(const Request& req) {
  auto params = req.params();
  // With an id the reply is that one job on its own; without it, an object holding the list. Ids
  // are the kind of job, such as audit, so a kind that has neither been started nor loaded gives a
  // 404.
  if (auto id = params.find("id"); id != params.end()) {
    for (const auto& j : jobs_)
      if (j.id == id->second) return job_json(j);
    throw HttpError{404, "job " + id->second + " not found"};
  }
  ojson list = ojson::array();
  for (const auto& j : jobs_) list.push_back(job_json(j));
  ojson out = ojson::object();
  out["jobs"] = std::move(list);
  return rec::wire(rec::kJobsResponse, std::move(out), {positional("jobs-response"), settings_.enum_objects});
}

ojson Monitor::get_format(const Request& req) {
  auto params = req.params();
  std::uint64_t ino = param_u64(params, "ino", std::nullopt);
  const Node& n = node(ino);
  if (n.dir) throw HttpError{400, "inode " + std::to_string(ino) + " is a directory"};
  ojson s = ojson::object();
  s["format"] = n.zstd ? "zstd" : "plain";
  s["encoded_size"] = n.encoded_size;
  // A plain file can still have a level stored in its node, so the level is hidden unless zstd is
  // in use.
  s["zstd_level"] = n.zstd ? ojson(n.zstd_level) : ojson(nullptr);
  return rec::wire(rec::kStorageInfo, std::move(s), {positional("storage-info"), settings_.enum_objects});
}

// ---- changes -----------------------------------------------------------------

ojson Monitor::post_config(const ojson& body) {
  // Looks at the raw body, before normalize, so that these two keys get a message saying they
  // cannot be changed. A body that is not an object is left for normalize to deal with.
  if (body.is_object()) {
    for (const char* fixed : {"cache_dir", "mount_point"})
      if (body.contains(fixed)) throw HttpError{400, std::string("`") + fixed + "` cannot be changed"};
  }
  ojson b = rec::normalize(kConfigBody, body, "");
  for (const char* k : {"remote_sync_interval_secs", "local_sync_interval_secs"})
    if (b.contains(k) && b[k].get<std::uint64_t>() < 1) throw HttpError{400, std::string("`") + k + "` must be at least 1"};
  for (const char* k : {"cache_target_gb", "cache_max_gb", "cache_evict_buffer_gb"})
    if (b.contains(k) && b[k].get<double>() < 0) throw HttpError{400, std::string("`") + k + "` must not be negative"};
  // Changes are merged into a copy, so a refusal further down leaves the active configuration
  // untouched.
  ojson next = config_;
  for (auto it = b.begin(); it != b.end(); ++it) next[it.key()] = *it;
  // The limits are compared after merging, because a body may send just one of them. With a stored
  // target of 10, sending only a cache_max_gb of 5 is refused. A max of 0 turns the comparison
  // off.
  double target = next["cache_target_gb"].get<double>();
  double max = next["cache_max_gb"].get<double>();
  if (max > 0 && target > max) throw HttpError{400, "cache target exceeds cache max"};
  ojson updated = ojson::array();
  for (auto it = b.begin(); it != b.end(); ++it) {
    const ojson& old = config_[it.key()];
    // Only keys whose value really changes are reported. Numbers are compared as double when
    // either side is floating point, so sending 10 against a stored 10.0 does not count as a
    // change.
    bool same = it->is_number_float() || old.is_number_float() ? old.get<double>() == it->get<double>() : old == *it;
    if (!same) updated.push_back(it.key());
  }
  // Sizes stay floating point, whatever form the body gave them in.
  for (const char* k : {"cache_target_gb", "cache_max_gb", "cache_evict_buffer_gb"})
    next[k] = next[k].get<double>();
  // Has to follow the comparison loop, which reads the old values from config_.
  config_ = std::move(next);
  ojson out = ojson::object();
  out["updated"] = std::move(updated);
  return out;
}

// Checks that both inodes exist, that the root stays put and that no circle would arise, then
// relinks the node. Children need no update because they refer to their parent by inode, so their
// paths follow by themselves.
ojson Monitor::post_move(const ojson& body) {
  ojson b = rec::normalize(kMoveBody, body, "");
  std::uint64_t ino = b["ino"], parent = b["parent_ino"];
  Node& n = node(ino);
  if (ino == kRoot) throw HttpError{400, "the root folder cannot be moved"};
  dir_node(parent);
  if (inside(parent, ino)) throw HttpError{400, "cannot move a folder into itself"};
  // A move to the current folder changes neither version nor mtime but is still logged and
  // answered as ok. The name check sits inside this branch because in the same folder it would
  // find the node itself.
  if (n.parent != parent) {
    if (child_named(parent, n.name)) throw HttpError{409, n.name + " already exists in the target folder"};
    // Must come before the new parent is stored, or detach would look in the target folder and
    // leave the old link behind.
    detach(ino);
    n.parent = parent;
    kids_[parent][n.name] = ino;
    n.version++;
    n.mtime = static_cast<std::int64_t>(now_s());
  }
  log_activity("move", ino, n.name, path_of(n), n.dir ? 0 : n.size, "ok");
  return ok_reply();
}

ojson Monitor::post_rename(const ojson& body) {
  ojson b = rec::normalize(kRenameBody, body, "");
  std::uint64_t ino = b["ino"];
  std::string name = b["name"];
  Node& n = node(ino);
  if (ino == kRoot) throw HttpError{400, "the root folder cannot be renamed"};
  check_name(name);
  // Finding the node itself is no conflict, so renaming to the current name is allowed; it still
  // raises the version.
  if (auto other = child_named(n.parent, name); other && *other != ino)
    throw HttpError{409, name + " already exists in this folder"};
  // Unlinks under the old name first. Once n.name has changed, the old key in kids_ could no
  // longer be found and would keep pointing at this inode.
  detach(ino);
  n.name = name;
  kids_[n.parent][name] = ino;
  n.version++;
  n.mtime = static_cast<std::int64_t>(now_s());
  // The upload queue keeps its own copy of the name, which the transfer lists show, so it has to
  // be changed along with the node.
  for (auto& p : pending_)
    if (p.ino == ino) p.name = name;
  log_activity("rename", ino, n.name, path_of(n), n.dir ? 0 : n.size, "ok");
  return ok_reply();
}

ojson Monitor::post_delete(const ojson& body) {
  ojson b = rec::normalize(kInoBody, body, "");
  std::uint64_t ino = b["ino"];
  Node& n = node(ino);
  if (ino == kRoot) throw HttpError{400, "the root folder cannot be deleted"};
  // Copied now because the node and its place in the tree are gone by the time the activity is
  // logged. For a folder the logged size is the total of its files.
  std::string name = n.name, path = path_of(n);
  std::uint64_t size = n.dir ? tree_size(ino) : n.size;
  // The list must be complete before anything is erased, since the walk depends on the entries in
  // kids_.
  auto gone = subtree(ino);
  detach(ino);
  for (auto i : gone) {
    nodes_.erase(i);
    kids_.erase(i);
  }
  // Uploads of removed files are dropped too, or advance would later report them as finished.
  std::erase_if(pending_, [&](const Pending& p) { return std::find(gone.begin(), gone.end(), p.ino) != gone.end(); });
  log_activity("delete", ino, name, path, size, "ok");
  ojson out = ok_reply();
  // Counts the target as well as its contents: a folder with two files gives 3.
  out["removed"] = gone.size();
  return out;
}

ojson Monitor::post_mkdir(const ojson& body) {
  ojson b = rec::normalize(kMkdirBody, body, "");
  std::string name = b["name"];
  std::uint64_t parent = b["parent_ino"];
  dir_node(parent);
  check_name(name);
  if (child_named(parent, name)) throw HttpError{409, name + " already exists in this folder"};
  Node n;
  // Read but not raised here; attach moves next_ino_ past it.
  n.ino = next_ino_;
  n.parent = parent;
  n.name = name;
  n.dir = true;
  n.mode = kDirMode;
  n.version = 1;
  n.dirty = true;
  n.mtime = static_cast<std::int64_t>(now_s());
  // Saved because n is moved from on the next step.
  std::uint64_t ino = n.ino;
  attach(std::move(n));
  log_activity("mkdir", ino, name, path_of(nodes_.at(ino)), 0, "ok");
  ojson out = ok_reply();
  out["ino"] = ino;
  return out;
}

ojson Monitor::post_format(const ojson& body, bool tree) {
  ojson b = rec::normalize(kFormatBody, body, "");
  std::uint64_t ino = b["ino"];
  bool zstd = b["format"] == "zstd";
  Node& n = node(ino);
  // A folder is refused only in single-file mode. Tree mode also takes a file, in which case the
  // subtree is just that file.
  if (!tree && n.dir) throw HttpError{400, "inode " + std::to_string(ino) + " is a directory"};
  std::uint64_t converted = 0;
  for (auto i : subtree(ino)) {
    Node& f = nodes_.at(i);
    if (f.dir) continue;
    // Counts files whose format differs from the one requested, though the level and encoded size
    // are set again for every file. Converting a 3000-byte file to zstd records an encoded size of
    // 1020; going back to plain restores 3000.
    if (f.zstd != zstd) ++converted;
    f.zstd = zstd;
    f.zstd_level = 3;
    f.encoded_size = zstd ? zstd_size(f.size) : f.size;
  }
  log_activity(tree ? "format-tree" : "format", ino, n.name, path_of(n), n.dir ? 0 : n.size, "ok");
  ojson out = ok_reply();
  out["format"] = zstd ? "zstd" : "plain";
  out["converted"] = converted;
  return out;
}

// Applies one of four actions to a file or a whole folder. The action must be the text cut out by
// route, since it is compared with literals throughout.
ojson Monitor::post_cache_action(const std::string& action, const ojson& body) {
  ojson b = rec::normalize(kInoBody, body, "");
  std::uint64_t ino = b["ino"];
  Node& target = node(ino);
  // For a single file, being pinned or not yet uploaded is an error. When a folder is evicted,
  // such files are passed over instead and the rest are still evicted.
  if (action == "evict" && !target.dir) {
    if (target.is_pinned) throw HttpError{409, target.name + " is pinned"};
    if (target.dirty) throw HttpError{409, target.name + " has changes not yet uploaded"};
  }
  std::uint64_t bytes = 0;
  for (auto i : subtree(ino)) {
    Node& n = nodes_.at(i);
    // Pin and unpin mark folders too, so they come before the folder skip. The rest concerns
    // cached bytes, which only files have.
    if (action == "pin") n.is_pinned = true;
    if (action == "unpin") n.is_pinned = false;
    if (n.dir) continue;
    if (action == "pin" || action == "download") {
      // Adds only what is missing: 40 of 100 bytes cached adds 60. The min guards against a loaded
      // node with more cached bytes than its size, where the unsigned subtraction would wrap; such
      // a node adds 0.
      bytes += n.size - std::min(n.cached_bytes, n.size);
      n.cached_bytes = n.size;
      n.is_cached = true;
    } else if (action == "evict" && !n.is_pinned && !n.dirty) {
      bytes += n.cached_bytes;
      n.cached_bytes = 0;
      n.is_cached = false;
    }
  }
  // One event is recorded for the target, not one per file. A download is recorded even if nothing
  // was missing, a pin only if it had to fetch something.
  if (action == "download" || (action == "pin" && bytes > 0)) cache_event("chunk-download", target, bytes);
  if (action == "evict") cache_event("evict-full", target, bytes);
  log_activity(action, ino, target.name, path_of(target), bytes, "ok");
  return ok_reply();
}

ojson Monitor::post_pending_action(const std::string& action, const ojson& body) {
  ojson b = rec::normalize(kInoBody, body, "");
  std::uint64_t ino = b["ino"];
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.ino == ino; });
  if (it == pending_.end()) throw HttpError{404, "no pending upload for inode " + std::to_string(ino)};
  // Copied because dismissing erases the queue entry before the log line is written.
  std::string name = it->name;
  std::uint64_t size = it->size;
  auto n = nodes_.find(ino);
  if (action == "retry") {
    // Clearing the flag makes the entry eligible again, as advance passes over entries in error.
    // Resetting queued gives it a full new waiting period.
    it->sync_error = false;
    it->queued = std::chrono::steady_clock::now();
    if (n != nodes_.end()) n->second.sync_error = false;
  } else {
    // Dismissing gives up the upload: the entry goes, and the node no longer counts as changed or
    // failed, so a later evict is not refused for being dirty.
    pending_.erase(it);
    if (n != nodes_.end()) {
      n->second.sync_error = false;
      n->second.dirty = false;
    }
  }
  // A loaded document may queue an upload for an inode outside the tree, and the path is then
  // logged as empty.
  log_activity(action, ino, name, n != nodes_.end() ? path_of(n->second) : "", size, "ok");
  return ok_reply();
}

// Creates a file or replaces one of the same name in the folder. Only the length of the body is
// used; its bytes are not stored.
ojson Monitor::post_upload(const Request& req) {
  auto params = req.params();
  std::uint64_t parent = param_u64(params, "parent_ino", std::nullopt);
  auto name_it = params.find("name");
  if (name_it == params.end()) throw HttpError{400, "missing query parameter `name`"};
  std::string name = name_it->second;
  if (!media_type_is(req.header("Content-Type"), "application/octet-stream"))
    throw HttpError{415, "expected the file as application/octet-stream"};
  dir_node(parent);
  check_name(name);
  std::uint64_t size = req.body.size();
  std::uint64_t ino;
  // A replaced file keeps its inode, mode and remote_id and gets a higher version. A folder of
  // that name is a conflict, not something to replace.
  if (auto existing = child_named(parent, name)) {
    Node& n = nodes_.at(*existing);
    if (n.dir) throw HttpError{409, name + " is a folder"};
    ino = n.ino;
    n.version++;
  } else {
    Node n;
    n.ino = next_ino_;
    n.parent = parent;
    n.name = name;
    n.mode = kFileMode;
    n.version = 1;
    ino = n.ino;
    attach(std::move(n));
  }
  // Looked up again so that the new and replaced cases share the code below; a new node has been
  // moved into the map by now.
  Node& n = nodes_.at(ino);
  n.size = size;
  n.dirty = true;
  n.is_cached = true;
  n.cached_bytes = size;
  n.mtime = static_cast<std::int64_t>(now_s());
  n.encoded_size = n.zstd ? zstd_size(size) : size;
  // Each inode has at most one queued upload. Uploading again before the first has finished
  // updates that entry, clears its error and restarts its wait.
  auto p = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& q) { return q.ino == ino; });
  if (p == pending_.end()) {
    pending_.push_back({ino, name, size, false, std::chrono::steady_clock::now()});
  } else {
    p->size = size;
    p->sync_error = false;
    p->queued = std::chrono::steady_clock::now();
  }
  log_activity("upload", ino, name, path_of(n), size, "ok");
  ojson out = ok_reply();
  out["ino"] = ino;
  out["size"] = size;
  return out;
}

// ---- jobs ------------------------------------------------------------------

ojson Monitor::start_job(const std::string& kind) {
  // The kind doubles as the id, so there is one record per kind. Starting again replaces a
  // finished record in place, and only one that is still running is refused.
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == kind; });
  if (it != jobs_.end() && it->status == "running") throw HttpError{409, kind + " is already running"};
  Job j;
  j.id = kind;
  j.status = "running";
  j.started_at = now_s();
  // Marks a job that advance may complete. load does not set this, so a job loaded as running is
  // not timed by its due field.
  j.live = true;
  // The earliest moment of completion; the job actually completes at the first request or dump
  // after it.
  j.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.job_ms);
  if (it != jobs_.end()) *it = std::move(j);
  else jobs_.push_back(std::move(j));
  ojson out = ojson::object();
  out["id"] = kind;
  out["status"] = "running";
  return out;
}

// With repair set, it first mends the tree and then inspects it, so the problems listed are those
// that remain. Without it, the tree is only read.
ojson Monitor::audit_result(bool repair) {
  ojson actions = ojson::object();
  std::uint64_t fixed = 0, stale = 0, orphans = 0;
  if (repair) {
    // Removals are collected first, because erasing from nodes_ inside the loop could invalidate
    // its iterator.
    std::vector<std::uint64_t> remove;
    for (auto& [ino, n] : nodes_) {
      if (ino == kRoot) continue;
      if (n.deleted) remove.push_back(ino);
      else if (!nodes_.count(n.parent)) remove.push_back(ino);
      // The flag should be true exactly when the cached bytes equal the size. A file of 100 bytes
      // with 40 cached loses the flag, and an empty file with none cached gains it.
      if (!n.dir && n.is_cached != (n.cached_bytes == n.size)) {
        n.is_cached = n.cached_bytes == n.size;
        ++fixed;
      }
    }
    for (auto ino : remove) {
      // The inode may already have gone along with an ancestor removed earlier. A deleted folder
      // with a deleted file inside therefore need not count twice.
      if (!nodes_.count(ino)) continue;
      // A node that is both deleted and without a parent counts as deleted. The counters add one
      // per removal, whatever the size of the subtree removed with it.
      bool orphan = !nodes_.at(ino).deleted;
      auto gone = subtree(ino);
      detach(ino);
      for (auto i : gone) {
        nodes_.erase(i);
        kids_.erase(i);
      }
      (orphan ? orphans : stale) += 1;
    }
    actions["fixed_cache_flags"] = fixed;
    actions["deleted_local_rows_removed"] = stale;
    actions["orphans_removed"] = orphans;
  }
  ojson problems = ojson::array();
  std::uint64_t drive_files = 0;
  for (const auto& [ino, n] : nodes_) {
    if (!n.dir && n.remote_id) ++drive_files;
    auto problem = [&](const char* severity, const char* kind, std::string message) {
      ojson p = ojson::object();
      p["severity"] = severity;
      p["kind"] = kind;
      p["path"] = path_of(n);
      p["message"] = std::move(message);
      problems.push_back(std::move(p));
    };
    if (n.sync_error) problem("error", "sync-error", "the last upload of this file failed");
    // Example: a loaded file of 100 bytes with is_cached true and cached_bytes 40 is reported as
    // 40 of 100. After a repair this no longer appears, whereas upload errors do, since repair
    // leaves sync_error alone.
    if (!n.dir && n.is_cached && n.cached_bytes != n.size)
      problem("warning", "cache-flag",
              "marked cached but " + std::to_string(n.cached_bytes) + " of " + std::to_string(n.size) +
                  " bytes are in the cache");
    if (n.deleted) problem("warning", "stale-row", "deleted locally but still in the database");
  }
  ojson checked = ojson::object();
  checked["drive_files"] = drive_files;
  checked["db_rows"] = nodes_.size();
  ojson r = ojson::object();
  // Must be read before problems is moved into the reply on the next line.
  r["ok"] = problems.empty();
  r["problems"] = std::move(problems);
  r["checked"] = std::move(checked);
  if (repair) r["actions"] = std::move(actions);
  return r;
}

void Monitor::complete_job(Job& j) {
  // Start and finish come from the wall clock, which can be set back while the job runs; the max
  // keeps the finish from lying before the start.
  j.finished_at = std::max(now_s(), j.started_at);
  // Kinds listed in the settings fail on purpose. Returning here means that a failing repair
  // changes nothing in the tree and that no activity is logged.
  if (settings_.fail_jobs.count(j.id)) {
    j.status = "failed";
    j.error = j.id + " failed: the remote store did not answer";
    j.result = nullptr;
    return;
  }
  j.status = "done";
  if (j.id == "rescan") {
    ojson r = ojson::object();
    ojson checked = ojson::object();
    std::uint64_t files = 0;
    // The condition adds 1 for each file that has a remote_id. A rescan only counts; it changes no
    // nodes.
    for (const auto& [ino, n] : nodes_) files += !n.dir && n.remote_id;
    checked["drive_files"] = files;
    r["ok"] = true;
    r["checked"] = std::move(checked);
    j.result = std::move(r);
  } else {
    j.result = audit_result(j.id == "repair");
  }
  // A job belongs to no single entry, so inode 0 and an empty path are logged.
  log_activity(j.id, 0, j.id, "", 0, "ok");
}

// Brings the state up to the present and must be called with the lock held. Completing a job may
// change nodes_ but not jobs_, so the loop over jobs stays valid.
void Monitor::advance() {
  auto now = std::chrono::steady_clock::now();
  for (auto& j : jobs_)
    if (j.live && j.status == "running" && now >= j.due) complete_job(j);
  // A value of zero or less switches automatic uploads off, and entries then stay queued until
  // dismissed or their file is deleted. Jobs are handled above this line and are not affected.
  if (settings_.sync_ms <= 0) return;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Entries in error stay put until a retry clears the flag. The others wait sync_ms from the
    // time they were queued.
    if (it->sync_error || now < it->queued + std::chrono::milliseconds(settings_.sync_ms)) {
      ++it;
      continue;
    }
    auto n = nodes_.find(it->ino);
    // The node may be absent if the document queued an inode outside the tree; the upload is still
    // reported as finished. A remote_id is given only to a node without one, for example remote-12
    // for inode 12, so later uploads keep the first.
    if (n != nodes_.end()) {
      n->second.dirty = false;
      if (!n->second.remote_id) n->second.remote_id = "remote-" + std::to_string(it->ino);
    }
    ojson f = ojson::object();
    f["ino"] = it->ino;
    f["name"] = it->name;
    f["direction"] = "upload";
    f["total_bytes"] = it->size;
    f["finished_at"] = now_s();
    f["ok"] = true;
    f["error"] = nullptr;
    finished_.push_back(std::move(f));
    // The newest is at the back, so trimming to 50 drops the oldest from the front.
    if (finished_.size() > 50) finished_.erase(finished_.begin());
    log_activity("sync", it->ino, it->name, n != nodes_.end() ? path_of(n->second) : "", it->size, "ok");
    // erase returns the entry after the removed one, so the loop does not advance separately. It
    // comes last because the lines above still read from the entry.
    it = pending_.erase(it);
  }
}

// ---- data documents ---------------------------------------------------------

std::optional<std::string> Monitor::load(const ojson& data) {
  // The document is built up in a separate Monitor, and the result moves over only at the end. A
  // document that fails a check thus leaves the current state as it was, and the caller gets the
  // message. Requests can go on meanwhile, as the lock is taken only for the final step.
  Monitor fresh(settings_);
  try {
    ojson doc = rec::normalize(kDataDoc, data, "");
    if (doc.contains("config")) fresh.config_ = rec::normalize(rec::kRemoteConfig, doc["config"], "config: ");
    for (const char* k : {"cache_target_gb", "cache_max_gb", "cache_evict_buffer_gb"})
      fresh.config_[k] = fresh.config_[k].get<double>();
    if (doc.contains("stats")) fresh.fixed_stats_ = rec::normalize(rec::kStats, doc["stats"], "stats: ");

    // Entries may come in any order: collect them, then attach from the root down.
    std::map<std::uint64_t, Node> pending_nodes;
    const ojson& entries = array_member(doc, "entries", "");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string ctx = "entries[" + std::to_string(i) + "]: ";
      ojson e = rec::normalize(kDataEntry, entries[i], ctx);
      Node n;
      n.ino = e["ino"];
      n.parent = e["parent_ino"];
      n.name = e["name"];
      n.dir = e["entry_type"] == "Directory";
      // Folders are stored with size 0 whatever the document says. This has to be set before
      // cached_bytes and encoded_size, whose fallbacks use it.
      n.size = n.dir ? 0 : e["size"].get<std::uint64_t>();
      n.mtime = e["mtime"];
      if (!e["remote_id"].is_null()) n.remote_id = e["remote_id"].get<std::string>();
      n.is_cached = e["is_cached"];
      n.dirty = e["dirty"];
      n.deleted = e["deleted"];
      n.is_pinned = e["is_pinned"];
      n.version = e["version"];
      n.sync_error = e["sync_error"];
      n.mode = e["mode"].is_null() ? (n.dir ? kDirMode : kFileMode) : e["mode"].get<std::uint32_t>();
      // Without an explicit figure, the flag decides: a cached file has all its bytes cached, any
      // other has none.
      n.cached_bytes = e["cached_bytes"].is_null() ? (n.is_cached ? n.size : 0) : e["cached_bytes"].get<std::uint64_t>();
      n.zstd = e["format"] == "zstd";
      n.zstd_level = e["zstd_level"].is_null() ? 3 : e["zstd_level"].get<std::int32_t>();
      // For a zstd file of 3000 bytes with no encoded_size given, this stores 1020; for a plain
      // one, 3000.
      n.encoded_size = e["encoded_size"].is_null() ? (n.zstd ? zstd_size(n.size) : n.size)
                                                    : e["encoded_size"].get<std::uint64_t>();
      // Inode 0 is kept free: the root has it as parent, and activity entries that belong to no
      // file use it.
      if (n.ino == 0) throw HttpError{400, ctx + "inode 0 is not a valid inode"};
      if (n.ino == kRoot) {
        if (!n.dir) throw HttpError{400, ctx + "inode 1 is the root and must be a Directory"};
        // The root has no parent and no name, so the values in the document are replaced. Its name
        // is also exempt from check_name, which would refuse an empty one.
        n.parent = 0;
        n.name.clear();
      } else {
        check_name(n.name);
      }
      if (pending_nodes.count(n.ino))
        throw HttpError{400, ctx + "inode " + std::to_string(n.ino) + " appears twice"};
      pending_nodes[n.ino] = std::move(n);
    }
    // Replaces the root made by the constructor. Writing to the map directly is enough, as the
    // root has no link in kids_ and next_ino_ is already above it.
    if (auto r = pending_nodes.find(kRoot); r != pending_nodes.end()) {
      fresh.nodes_[kRoot] = r->second;
      pending_nodes.erase(r);
    }
    std::map<std::uint64_t, std::vector<std::uint64_t>> by_parent;
    for (const auto& [ino, n] : pending_nodes) by_parent[n.parent].push_back(ino);
    // Goes down level by level, so a parent is attached before its children are looked at and the
    // at() on n.parent succeeds. If inode 5 is listed before its parent 3, which sits in the root,
    // the order is still 1, 3, 5.
    std::vector<std::uint64_t> queue{kRoot};
    for (std::size_t q = 0; q < queue.size(); ++q) {
      auto kids = by_parent.find(queue[q]);
      if (kids == by_parent.end()) continue;
      for (auto ino : kids->second) {
        Node& n = pending_nodes.at(ino);
        if (!fresh.nodes_.at(n.parent).dir)
          throw HttpError{400, "inode " + std::to_string(ino) + ": parent " + std::to_string(n.parent) +
                                   " is not a directory"};
        if (fresh.child_named(n.parent, n.name))
          throw HttpError{400, "inode " + std::to_string(ino) + ": the name " + n.name + " appears twice in folder " +
                                   std::to_string(n.parent)};
        fresh.attach(std::move(n));
        pending_nodes.erase(ino);
        queue.push_back(ino);
      }
    }
    // Nodes left over were not reached from the root: their parent does not exist, or they form a
    // circle, such as 5 inside 6 and 6 inside 5. The message names the lowest such inode.
    if (!pending_nodes.empty()) {
      const Node& n = pending_nodes.begin()->second;
      throw HttpError{400, "inode " + std::to_string(n.ino) + ": parent " + std::to_string(n.parent) +
                               " is not a folder reachable from the root"};
    }

    // Comes after the entries, so a generated file can go into any folder among them. New inodes
    // start above the highest one used so far.
    const ojson& generated = array_member(doc, "generated_files", "");
    for (std::size_t i = 0; i < generated.size(); ++i) {
      std::string ctx = "generated_files[" + std::to_string(i) + "]: ";
      ojson g = rec::normalize(kDataGenerated, generated[i], ctx);
      std::uint64_t parent = g["parent_ino"], count = g["count"], size = g["size"];
      auto p = fresh.nodes_.find(parent);
      if (p == fresh.nodes_.end() || !p->second.dir)
        throw HttpError{400, ctx + "parent " + std::to_string(parent) + " is not a folder"};
      if (count > 1000000) throw HttpError{400, ctx + "count is above 1000000"};
      for (std::uint64_t k = 0; k < count; ++k) {
        Node n;
        n.ino = fresh.next_ino_;
        n.parent = parent;
        n.name = g["prefix"].get<std::string>() + std::to_string(k + 1);
        if (fresh.child_named(parent, n.name)) throw HttpError{400, ctx + "the name " + n.name + " already exists"};
        // Sizes, cache state and format follow from k, so the same document gives the same files.
        // Of each three files, the first is fully cached, the second half cached and the third not
        // at all; each fourth is zstd. With the default size, file-1 has 4096 bytes encoded as
        // 1385, and file-2 has 2048 of its 4097 bytes cached.
        n.size = size + k;
        n.mtime = 1700000000 + static_cast<std::int64_t>(k);
        n.remote_id = "gen-" + std::to_string(n.ino);
        n.mode = kFileMode;
        n.version = 1;
        n.is_cached = k % 3 == 0;
        n.cached_bytes = n.is_cached ? n.size : (k % 3 == 1 ? n.size / 2 : 0);
        n.zstd = k % 4 == 0;
        n.encoded_size = n.zstd ? zstd_size(n.size) : n.size;
        fresh.attach(std::move(n));
      }
    }
    // May raise the counter but not lower it, since a lower value would hand out inodes already in
    // use.
    if (doc.contains("next_ino")) fresh.next_ino_ = std::max(fresh.next_ino_, doc["next_ino"].get<std::uint64_t>());

    // Needs the finished tree, from which missing names and sizes are taken. An inode outside the
    // tree is allowed if it brings its own name, and its size then defaults to 0.
    const ojson& pend = array_member(doc, "pending", "");
    for (std::size_t i = 0; i < pend.size(); ++i) {
      std::string ctx = "pending[" + std::to_string(i) + "]: ";
      ojson p = rec::normalize(kDataPending, pend[i], ctx);
      Pending up;
      up.ino = p["ino"];
      auto n = fresh.nodes_.find(up.ino);
      if (p["name"].is_null() && n == fresh.nodes_.end())
        throw HttpError{400, ctx + "inode " + std::to_string(up.ino) + " is not in the tree, so `name` is required"};
      up.name = p["name"].is_null() ? n->second.name : p["name"].get<std::string>();
      up.size = p["size"].is_null() ? (n == fresh.nodes_.end() ? 0 : n->second.size) : p["size"].get<std::uint64_t>();
      up.sync_error = p["sync_error"];
      // The wait counts from the time of loading.
      up.queued = std::chrono::steady_clock::now();
      for (const auto& q : fresh.pending_)
        if (q.ino == up.ino) throw HttpError{400, ctx + "inode " + std::to_string(up.ino) + " is pending twice"};
      fresh.pending_.push_back(std::move(up));
    }
    // For lists kept as JSON records. Each item is checked against its schema, and an error names
    // its place, such as active[0].
    auto records_of = [&](const char* key, const rec::Schema& s, std::vector<ojson>& out) {
      const ojson& list = array_member(doc, key, "");
      for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back(rec::normalize(s, list[i], std::string(key) + "[" + std::to_string(i) + "]: "));
    };
    records_of("active", rec::kActiveTransfer, fresh.active_);
    records_of("finished", rec::kFinishedTransfer, fresh.finished_);
    records_of("cache_events", rec::kCacheEvent, fresh.cache_events_);
    records_of("activity", rec::kActivityEntry, fresh.activity_);
    std::uint64_t max_id = 0;
    for (const auto& a : fresh.activity_) max_id = std::max(max_id, a["id"].get<std::uint64_t>());
    if (doc.contains("generated_activity")) {
      static const char* kActions[] = {"upload", "download", "sync", "evict", "pin"};
      std::uint64_t count = doc["generated_activity"];
      if (count > 1000000) throw HttpError{400, "generated_activity is above 1000000"};
      // Appended after the entries given explicitly, newest first. A count of 3 gives ids 3, 2 and
      // 1, one minute apart, going back from 2024-06-01T00:00:00Z. The cap on count also keeps 60
      // * k well below the start time, so the unsigned subtraction cannot wrap.
      for (std::uint64_t k = 0; k < count; ++k) {
        ojson a = ojson::object();
        a["id"] = count - k;
        a["timestamp"] = rfc3339(1717200000 - 60 * k);
        a["action"] = kActions[k % 5];
        a["ino"] = 0;
        a["name"] = "archive-" + std::to_string(count - k) + ".dat";
        a["path"] = "/Archive/archive-" + std::to_string(count - k) + ".dat";
        a["size"] = 1000 + 37 * k;
        bool failed = k % 17 == 16;
        a["status"] = failed ? "error" : "ok";
        a["error_message"] = failed ? "remote store refused the request (503)" : "";
        fresh.activity_.push_back(std::move(a));
      }
      max_id = std::max(max_id, count);
    }
    // Later entries get ids above both the explicit and the generated ones.
    fresh.next_activity_ = max_id + 1;

    const ojson& jobs = array_member(doc, "jobs", "");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      ojson j = rec::normalize(rec::kJob, jobs[i], "jobs[" + std::to_string(i) + "]: ");
      Job job;
      job.id = j["id"];
      job.status = j["status"];
      job.started_at = j["started_at"];
      if (!j["finished_at"].is_null()) job.finished_at = j["finished_at"].get<std::uint64_t>();
      job.result = j["result"];
      if (!j["error"].is_null()) job.error = j["error"].get<std::string>();
      // start_job and get_jobs find a job by its id, so two with the same id cannot be accepted.
      for (const auto& other : fresh.jobs_)
        if (other.id == job.id) throw HttpError{400, "jobs[" + std::to_string(i) + "]: job " + job.id + " appears twice"};
      fresh.jobs_.push_back(std::move(job));
    }
  } catch (const HttpError& e) {
    return e.message;
  }
  // The switch happens under one lock, so no request sees a mix of old and new state. settings_ is
  // not replaced. A new state member has to be moved here as well, or its loaded value is lost
  // with fresh.
  std::lock_guard lock(mu_);
  nodes_ = std::move(fresh.nodes_);
  kids_ = std::move(fresh.kids_);
  next_ino_ = fresh.next_ino_;
  pending_ = std::move(fresh.pending_);
  active_ = std::move(fresh.active_);
  finished_ = std::move(fresh.finished_);
  cache_events_ = std::move(fresh.cache_events_);
  activity_ = std::move(fresh.activity_);
  next_activity_ = fresh.next_activity_;
  jobs_ = std::move(fresh.jobs_);
  config_ = std::move(fresh.config_);
  fixed_stats_ = std::move(fresh.fixed_stats_);
  return std::nullopt;
}

// Writes the stored state rather than the reply forms, without rec::wire, so that load can read it
// back whatever the settings are. Generated files and activity appear as ordinary entries, since
// by now they are no different from the rest.
ojson Monitor::dump() {
  std::lock_guard lock(mu_);
  // Work already due is completed first, so the document matches what the next request would have
  // seen.
  advance();
  ojson doc = ojson::object();
  doc["config"] = config_;
  ojson entries = ojson::array();
  for (const auto& [ino, n] : nodes_) {
    ojson e = ojson::object();
    e["ino"] = n.ino;
    e["parent_ino"] = n.parent;
    e["name"] = n.name;
    e["entry_type"] = n.dir ? "Directory" : "File";
    e["size"] = n.size;
    e["mtime"] = n.mtime;
    e["remote_id"] = n.remote_id ? ojson(*n.remote_id) : ojson(nullptr);
    e["is_cached"] = n.is_cached;
    e["dirty"] = n.dirty;
    e["deleted"] = n.deleted;
    e["is_pinned"] = n.is_pinned;
    e["version"] = n.version;
    e["sync_error"] = n.sync_error;
    e["mode"] = n.mode;
    // Folders leave these four out, and load fills in its fallbacks. A plain file has a null
    // level, which load reads as 3.
    if (!n.dir) {
      e["cached_bytes"] = n.cached_bytes;
      e["format"] = n.zstd ? "zstd" : "plain";
      e["zstd_level"] = n.zstd ? ojson(n.zstd_level) : ojson(nullptr);
      e["encoded_size"] = n.encoded_size;
    }
    // For the reader only: load accepts the field but rebuilds paths from names and parents.
    e["path"] = path_of(n);
    entries.push_back(std::move(e));
  }
  doc["entries"] = std::move(entries);
  // Saved so that after a reload the inodes of deleted entries are not given out again.
  doc["next_ino"] = next_ino_;
  ojson pending = ojson::array();
  for (const auto& p : pending_) {
    ojson o = ojson::object();
    o["ino"] = p.ino;
    o["name"] = p.name;
    o["size"] = p.size;
    o["sync_error"] = p.sync_error;
    pending.push_back(std::move(o));
  }
  doc["pending"] = std::move(pending);
  doc["active"] = active_;
  doc["finished"] = finished_;
  doc["cache_events"] = cache_events_;
  doc["activity"] = activity_;
  ojson jobs = ojson::array();
  for (const auto& j : jobs_) {
    ojson o = ojson::object();
    o["id"] = j.id;
    o["status"] = j.status;
    o["started_at"] = j.started_at;
    o["finished_at"] = j.finished_at ? ojson(*j.finished_at) : ojson(nullptr);
    o["result"] = j.result;
    o["error"] = j.error ? ojson(*j.error) : ojson(nullptr);
    jobs.push_back(std::move(o));
  }
  doc["jobs"] = std::move(jobs);
  // Written only if the figures came from a document. Writing computed ones would freeze them at
  // the next load.
  if (fixed_stats_) doc["stats"] = *fixed_stats_;
  return doc;
}

}  // namespace standin
