// A bench device root, laid out the same way for zqmap-sim and the process tests: the
// stand-in commands with uci, the LuCI controllers and their uci binding, the example
// device's files, and a key pair of its own.
#pragma once

#include <string>

namespace zqsim {

// The root's fallback key pair, relative to the root.
inline constexpr const char *kRsaKeyFile = "etc/zqmap/zqvdmp_rsa.key";

// Lays out (or refreshes) the root and copies the example device into it; false with the
// reason in *error.
bool lay_out_root(const std::string &root, std::string *error);

// Lays the agents' example settings over a root: its vendor setting groups differ from
// the controller's, so that taking the controller's configuration shows.
bool lay_out_agent(const std::string &root, std::string *error);

// Keeps the root's etc/ as its default configuration in <root>/rom/etc, where zqmap-host
// restores it from on a factory reset. Called once the root is complete.
bool keep_defaults(const std::string &root, std::string *error);

// Writes a freshly generated RSA-1024 pair to path (mode 0600): n, "010001" and d as
// upper-case hex lines of 256, 6 and 256 digits.
bool write_rsa_key(const std::string &path, std::string *error);

}  // namespace zqsim
