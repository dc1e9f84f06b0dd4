// The device's system root: every absolute path of the device goes through here.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// Name of the environment variable through which the host gives the root.
inline constexpr const char *kSysRootEnv = "ZQMAP_ROOT";

// The root, read from the environment on first use; empty on the router.
// A refused root also reads as empty: check sys_root_refused() before trusting that.
const std::string &sys_root();
// Tests and the host may set it explicitly; an empty text means no root.
void set_sys_root(std::string root);
// Forget the root, so the next use reads the environment again.
void reset_sys_root();

// A root given with characters outside [A-Za-z0-9_./-], relative, or "/" itself was
// refused: no device path resolves (root_path gives "") and no command runs.
bool sys_root_refused();
// Whether a text is acceptable as a root (the rule above).
bool sys_root_acceptable(std::string_view root);

// An absolute path resolved inside the root; other paths are returned unchanged.
// With a root, ".." cannot climb out of it, a path already inside the root is kept,
// and the kernel's /dev, /proc and /sys stay the machine's.
std::string root_path(std::string_view path);
// The path as log lines show it: the file inside the root (the path itself under a refused root).
std::string shown_path(std::string_view path);

// A command text with its absolute device paths (/etc, /tmp, /var, /sbin, /usr/sbin, /lib,
// and the program folders /bin and /usr/bin) resolved inside the root. Meant for the fixed texts only: values go through argv.
std::string root_command(std::string_view command);

}  // namespace zq
