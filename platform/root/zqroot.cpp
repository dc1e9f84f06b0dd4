/*
 * Builds a device root on disk and reads back the calls recorded in it. lay_out checks the path
 * first, then makes the folders, writes the scripts, links the tools and copies the optional Lua
 * parts, stopping at the first step that fails. Its steps share a Layout, which holds the root
 * path and the caller's error slot. The name tables drive both lay_out and the public list
 * functions, so one edit there changes what is installed and what is reported. TempRoot wraps
 * lay_out for a throwaway root, and command_log reads the log that lay_out creates.
 */
#include "zqroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <type_traits>

#include "zqfiles.h"

namespace fs = std::filesystem;

namespace zqroot {
namespace {

// The same rule the module applies: the root is pasted into scripts and PATH.
bool acceptable(std::string_view root) {
    // At least one character must follow the slash, so "/" itself is refused and the machine's own
    // root cannot be laid over.
    if (root.size() < 2 || root.front() != '/') return false;
    for (char c : root) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '/' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// One row of kStandIns: the source called script is written to dir/name inside the root. Several
// names can share one source, as firstboot and killall share record.
struct Installed {
    const char *dir;     // inside the root
    const char *name;
    const char *script;  // file of the scripts folder
};

// Acting stand-ins and the ones that only record; all live in sbin.
const Installed kStandIns[] = {
    {"sbin", "getfirm", "getfirm"},
    {"sbin", "nvram", "nvram"},
    {"sbin", "hostapd_cli", "hostapd_cli"},
    {"sbin", "wifi", "wifi"},
    {"sbin", "reboot", "reboot"},
    {"sbin", "firstboot", "record"},
    {"sbin", "killall", "record"},
    {"sbin", "uci_commit_flash", "record"},
    {"sbin", "lang_set", "record"},
    {"sbin", "cloud_getFwList", "record"},
    {"sbin", "wl", "wl"},
};

const char *const kInitScripts[] = {"easymesh_agent", "cwmp",          "ledgeneral",
                                    "ledpm",          "time_settings", "iptv"};

// Tools the fixed command texts use, linked from the machine.
const char *const kTools[] = {"sh", "cat", "cp", "rm"};

// Names a command of the module or its controllers may reach that the bench does not offer.
const char *const kRefused[] = {"iwpriv", "brctl",  "ifconfig",  "ip",      "iw",    "iwconfig",
                                "wpa_cli", "hostapd", "sysupgrade", "mtd",   "halt",  "poweroff",
                                "kill",   "pkill",  "mount",     "umount",  "insmod", "rmmod"};

// Folders that must exist before anything is written, since neither write_file nor link creates a
// parent. A new target folder has to be added here too; usr/lib/lua must stay equal to kLuaDir.
const char *const kDirs[] = {"etc/config", "etc/init.d", "var/state", "var/state/wps", "var/state/wifi", "var/log", "var/run",
                             "tmp",        "tmp/.uci",   "bin",       "sbin",          "usr/sbin", "usr/bin",
                             "usr/lib/lua", "usr/libexec/zqmap", "lib"};

std::string scripts_dir() { return ZQROOT_SCRIPTS; }

bool write_file(const fs::path &path, const std::string &text, fs::perms mode) {
    std::error_code ec;
    fs::remove(path, ec);  // never write through a link that was there before
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The flush brings out errors still held in the stream's buffer, such as a full disk,
        // while they can still be returned.
        if (!out || !(out << text) || !out.flush()) return false;
    }
    // Sets the exact mode whatever the umask was; success also clears an error left in ec by the
    // removal above.
    fs::permissions(path, mode, ec);
    return !ec;
}

// The root and error slot that the steps of lay_out share. The error pointer is borrowed and may
// be null, in which case the reason is dropped.
class Layout {
public:
    Layout(std::string root, std::string *error) : root_(std::move(root)), error_(error) {}

    // Returns false in every case, so a caller can store the reason and leave in one statement.
    bool fail(const std::string &why) {
        if (error_) *error_ = why;
        return false;
    }

    bool script(const std::string &rel, const std::string &source) {
        std::optional<std::string> read = zqfiles::read_file(scripts_dir() + "/" + source);
        if (!read) return fail("cannot read stand-in " + source + " in " + scripts_dir());
        std::string &text = *read;
        // Each search starts again from the beginning, which ends only because the root cannot
        // contain the marker: acceptable() allows no "@". With root "/tmp/r", "@ZQROOT@/var"
        // becomes "/tmp/r/var".
        for (size_t at; (at = text.find("@ZQROOT@")) != std::string::npos;)
            text.replace(at, 8, root_);
        if (!write_file(root_ + "/" + rel, text, fs::perms(0755)))
            return fail("cannot write " + root_ + "/" + rel);
        return true;
    }

    bool link(const std::string &rel, const std::string &target) {
        fs::path at = root_ + "/" + rel;
        std::error_code ec;
        // Symlink creation fails on a name that exists, so the old entry goes first. A failed
        // removal then shows up as the error of the creation.
        fs::remove(at, ec);
        fs::create_symlink(target, at, ec);
        return ec ? fail("cannot link " + at.string() + ": " + ec.message()) : true;
    }

    const std::string &root() const { return root_; }

private:
    std::string root_;
    std::string *error_;
};

// The order of the candidates is the preference; an empty result makes lay_out install the
// refusing script for lua.
std::string first_existing(std::initializer_list<const char *> candidates) {
    for (const char *c : candidates)
        if (::access(c, X_OK) == 0) return c;
    return {};
}

std::string machine_tool(const std::string &name) {
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
        std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Taking the table by reference keeps it an array that can be looped over. The constexpr test
// drops the branch that would not compile for the element type: rows give their name, plain
// strings are copied.
std::vector<std::string> names(auto const &table) {
    std::vector<std::string> out;
    for (const auto &e : table) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Installed>)
            out.emplace_back(e.name);
        else
            out.emplace_back(e);
    }
    return out;
}

}  // namespace

const std::vector<std::string> &stand_in_commands() {
    static const std::vector<std::string> v = [] {
        std::vector<std::string> out = names(kStandIns);
        // These two are not in kStandIns because lay_out decides for each whether it gets its
        // wrapper or the refusing script.
        out.insert(out.end(), {"uci", "lua"});
        return out;
    }();
    return v;
}
const std::vector<std::string> &init_scripts() {
    static const std::vector<std::string> v = names(kInitScripts);
    return v;
}
const std::vector<std::string> &linked_tools() {
    static const std::vector<std::string> v = names(kTools);
    return v;
}
const std::vector<std::string> &refused_commands() {
    static const std::vector<std::string> v = names(kRefused);
    return v;
}

// Trailing slashes go before the check, so "/tmp/r//" is laid out as "/tmp/r", while "///" shrinks
// to "/" and is refused. A failure leaves what was already written in place; a later call writes
// the scripts and links anew.
bool lay_out(const std::string &root_in, const Options &options, std::string *error) {
    std::string root = root_in;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Layout l(root, error);
    if (!acceptable(root)) return l.fail("unusable root \"" + root_in + "\"");

    std::error_code ec;
    for (const char *dir : kDirs) {
        fs::create_directories(root + "/" + dir, ec);
        if (ec) return l.fail("cannot create " + root + "/" + dir + ": " + ec.message());
    }
    if (!l.script("usr/libexec/zqmap/standin.sh", "standin.sh")) return false;

    for (const Installed &s : kStandIns)
        if (!l.script(std::string(s.dir) + "/" + s.name, s.script)) return false;
    for (const char *name : kInitScripts)
        if (!l.script(std::string("etc/init.d/") + name, "init")) return false;
    for (const char *name : kRefused)
        if (!l.script(std::string("sbin/") + name, "refuse")) return false;

    for (const char *tool : kTools) {
        std::string target = machine_tool(tool);
        if (target.empty()) return l.fail(std::string("no ") + tool + " on this machine");
        if (!l.link(std::string("bin/") + tool, target)) return false;
    }

    // uci and lua are wrappers around real programs; without one, the name is refused.
    std::string lua = options.lua_bin.empty() ? first_existing({"/usr/bin/lua5.1", "/usr/bin/lua"})
                                              : options.lua_bin;
    struct Wrapped {
        const char *rel, *script, *target_rel;
        std::string target;
    } wrapped[] = {
        {"sbin/uci", "uci", "usr/libexec/zqmap/uci", options.uci_bin},
        {"bin/lua", "lua", "usr/libexec/zqmap/lua", lua},
    };
    for (const Wrapped &w : wrapped) {
        // A path given in the options that cannot be executed leads to refusal, with no fallback
        // to the machine's own lua.
        bool usable = !w.target.empty() && ::access(w.target.c_str(), X_OK) == 0;
        // Removed even when no program is usable, so a refresh without one leaves no link from an
        // earlier layout.
        fs::remove(root + "/" + w.target_rel, ec);
        if (usable) {
            // A relative link target is resolved from the link's own folder: "build/uci" would be
            // looked up under usr/libexec/zqmap. The absolute form keeps the caller's meaning.
            fs::path target = fs::absolute(w.target, ec);
            if (!l.link(w.target_rel, target.string()) || !l.script(w.rel, w.script)) return false;
        } else if (!l.script(w.rel, "refuse")) {
            return false;
        }
    }

    // The LuCI controllers and their uci binding, copied so the root stands on its own.
    fs::path lua_dir = root + "/" + kLuaDir;
    if (!options.luci_dir.empty()) {
        // The recursive copy has no overwrite option and would fail on files already there.
        // Clearing the folder also drops controllers that the source no longer has.
        fs::remove_all(lua_dir / "luci", ec);
        fs::copy(fs::path(options.luci_dir) / "luci", lua_dir / "luci", fs::copy_options::recursive, ec);
        if (ec) return l.fail("cannot copy the controllers: " + ec.message());
    }
    if (!options.luci_module.empty()) {
        fs::remove(lua_dir / "uci.so", ec);
        fs::copy_file(options.luci_module, lua_dir / "uci.so", ec);
        if (ec) return l.fail("cannot copy " + options.luci_module + ": " + ec.message());
    }

    fs::path firm = root + "/etc/firmware-info";
    // Given text replaces the file on each call; without it, an existing file is kept and the
    // default only fills a gap.
    if (!options.firmware_info.empty() || !fs::exists(firm)) {
        std::string text = options.firmware_info.empty() ? kDefaultFirmwareInfo : options.firmware_info;
        if (!write_file(firm, text, fs::perms(0644))) return l.fail("cannot write " + firm.string());
    }
    // Append mode creates the log if it is absent and keeps the calls already recorded.
    std::ofstream(command_log_path(root), std::ios::app);
    return true;
}

std::string command_log_path(const std::string &root) { return root + "/var/log/commands.log"; }

std::string machine_uci_folder() {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as present.
    if (fs::exists(fs::symlink_status("/tmp/.uci", ec))) return "/tmp/.uci";
    std::string first;
    // Directory order is unspecified, so the smallest name is kept: "wireless" then "network"
    // gives "network". A folder that is missing or cannot be opened sets ec, and the loop does not
    // run.
    for (fs::directory_iterator it("/var/run/uci", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;  // as the shell's "*" and libuci's package names
        if (first.empty() || name < first) first = name;
    }
    return first.empty() ? std::string() : "/var/run/uci/" + first;
}

std::vector<std::string> command_log(const std::string &root) {
    std::vector<std::string> lines;
    // A log that cannot be opened gives an empty list, the same as one with no calls.
    std::ifstream in(command_log_path(root));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TempRoot::TempRoot(const Options &options) {
    const char *tmp = std::getenv("TMPDIR");
    // TMPDIR is used only if lay_out would accept a root beneath it; a value with a space, for
    // instance, falls back to /tmp.
    std::string base = tmp && acceptable(tmp) ? tmp : "/tmp";
    std::string tmpl = base + "/zqroot-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        error_ = "cannot create a temporary directory under " + base;
        return;
    }
    // Set before lay_out runs, so a root that was only partly laid out is still removed by the
    // destructor.
    path_ = tmpl;
    ok_ = lay_out(path_, options, &error_);
}

TempRoot::~TempRoot() {
    // Empty means mkdtemp failed and there is no folder to remove.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace zqroot
