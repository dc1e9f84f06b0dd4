// The device's system root: every absolute path of the device goes through here.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// Name of the environment variable through which the host gives the root.
inline constexpr const char *kSysRootEnv = "ZQMAP_ROOT";

// The root, read from the environment on first use; empty on the router.
const std::string &sys_root();
// Tests and the host may set it explicitly; an empty text means no root.
void set_sys_root(std::string root);

// An absolute path resolved inside the root; other paths are returned unchanged.
std::string root_path(std::string_view path);

// A command text with its absolute device paths (/etc, /tmp, /var, /sbin, /usr/sbin, /lib)
// resolved inside the root.
std::string root_command(std::string_view command);

}  // namespace zq
