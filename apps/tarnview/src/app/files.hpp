#pragma once
// Helpers of the files page's handlers that touch local paths: the display
// name of a dropped file and the folder a drop is copied into when the
// monitor runs on this machine.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app::files {

// A file's name as text, from the last component of its path (invalid
// UTF-8 replaced by U+FFFD); empty for a path that ends in "/".
std::string display_name(std::string_view path);

// A folder name from the monitor that can stand as one step of a local
// path: not empty, not "." or "..", no "/" and no NUL.
bool sound_name(std::string_view name);

// Whether the address names this machine: 127.0.0.0/8, ::1 (also
// IPv4-mapped) or "localhost" (also "localhost."), any letter case.
bool is_loopback_url(std::string_view url);

// The local folder a file dropped into the open folder is copied into: the
// mount point followed by the folder names below the root. Only when the
// monitor at `base_url` runs on this machine, the mount point exists here,
// every name is sound, and the folder exists and lies (once symbolic links
// are resolved) inside the mount point. The resolved folder, else none.
std::optional<std::string> mount_target(std::string_view mount_point, std::span<const std::string> names,
                                        std::string_view base_url);

}  // namespace app::files
