// zqroot lays out a device root: the directories of the device, the stand-in commands
// in its bin and sbin, and nothing that reaches the machine's own reboot, wifi or init
// scripts. Every stand-in records its call as one line of <root>/var/log/commands.log:
// the name, then each argument quoted so that a shell reads it back whole; a refused
// command's line starts with "refused: ".
#pragma once

#include <string>
#include <vector>

namespace zqroot {

struct Options {
    std::string uci_bin;        // OpenWrt's uci command; empty or missing: uci is refused
    std::string lua_bin;        // empty: /usr/bin/lua5.1 or /usr/bin/lua when present
    std::string firmware_info;  // etc/firmware-info (ITEM=value lines); empty: kept or a default
    std::string luci_dir;       // folder holding luci/ (the controllers); empty: none laid
    std::string luci_module;    // uci.so, the controllers' uci binding (Lua 5.1); empty: none laid
};

// Where a root keeps its Lua modules: LUA_PATH and LUA_CPATH point here.
inline constexpr const char *kLuaDir = "usr/lib/lua";

// The firmware items the getfirm stand-in prints when the root has none of its own.
inline constexpr const char *kDefaultFirmwareInfo =
    "SOFTVERSION=V1.0.0 bench\nHARDVERSION=BENCH 1.0\nDTYPE=BENCH.ROUTER\n";

// Lays out (or refreshes) the root; data files already there are kept.
// False, with the reason in *error, when the root is unusable or a file cannot be written.
bool lay_out(const std::string &root, const Options &options = {}, std::string *error = nullptr);

// What a root holds: sbin stand-ins that act or record, init scripts under etc/init.d,
// bin links to harmless tools, and refused names.
const std::vector<std::string> &stand_in_commands();
const std::vector<std::string> &init_scripts();
const std::vector<std::string> &linked_tools();
const std::vector<std::string> &refused_commands();

std::string command_log_path(const std::string &root);

// What OpenWrt's uci (its command, libuci, the Lua binding) would read of the machine
// beside a device root: "/tmp/.uci" while that exists in any form (staged changes that
// every context reads, whatever it is given), else "/var/run/uci/<package>" for the first
// package (by name) of the machine's override folder (read and committed in place of
// etc/config's by every context not given another folder); "" when the machine has
// neither. The uci and wifi stand-ins (standin.sh's zq_machine_uci) and the controllers'
// store refuse while it is not empty.
std::string machine_uci_folder();

// The root's bus socket: <root>/var/run/ubus/ubus.sock, in a folder only its user enters.
std::string bus_socket(const std::string &root);
// Starts ubusd (the program given) on the root's socket unless a bus answers there; it
// ends when the calling thread ends. Not root: the daemon runs in a user namespace of its
// own, in which the caller's user is root. >0 the daemon's pid, 0 one was running,
// -1 failure (the reason in *error).
int start_bus(const std::string &root, const std::string &ubusd, std::string *error = nullptr);
// The recorded calls, one per line, oldest first.
std::vector<std::string> command_log(const std::string &root);

// A root in a fresh temporary directory, removed with everything in it on destruction.
class TempRoot {
public:
    explicit TempRoot(const Options &options = {});
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    ~TempRoot();
    const std::string &path() const { return path_; }
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    std::vector<std::string> log() const { return command_log(path_); }

private:
    std::string path_;
    std::string error_;
    bool ok_ = false;
};

}  // namespace zqroot
