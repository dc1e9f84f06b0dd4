/*
 * Maps the device's absolute paths, alone or inside command texts, to places under one
 * configurable root. The root lives in a single process-wide state, filled by the first query from
 * the environment or earlier by set_sys_root; both go through adopt, which accepts or refuses the
 * text. root_path and root_command then read that state: a refused root makes them return an empty
 * text, and no root leaves their input unchanged.
 */
#include "core/sysroot.h"

#include <cstdlib>
#include <vector>

#include "core/map_log.h"

namespace zq {
namespace {

struct RootState {
    bool loaded = false;
    // Kept apart from an empty root, because "no root" passes paths through while "refused" blocks
    // them.
    bool refused = false;
    std::string root;  // without a trailing '/'; empty: no root
};

RootState &state() {
    static RootState s;
    return s;
}

bool root_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '/' || c == '-';
}

// Turns "/" and "///" into an empty text, which is how sys_root_acceptable recognises and refuses
// the bare root.
std::string_view strip_slashes(std::string_view root) {
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    return root;
}

// Clears the old root first, so a refused text never leaves an earlier root in force. loaded is
// set even on refusal, so the environment is not read again until reset_sys_root.
void adopt(std::string_view text) {
    RootState &s = state();
    s.loaded = true;
    s.refused = false;
    s.root.clear();
    if (text.empty()) return;
    if (!sys_root_acceptable(text)) {
        // Never echo the raw text: it is the part we do not trust.
        std::string shown(text.substr(0, 128));
        for (char &c : shown)
            if (!root_char(c)) c = '?';
        s.refused = true;
        MAP_LOG(MAP_TRACE_CORE, 0, "system root \"%s\" refused: no device path or command is usable\n",
                shown.c_str());
        return;
    }
    s.root = strip_slashes(text);
}

// An unset variable and an empty one both mean no root. After set_sys_root the environment is not
// consulted.
const RootState &loaded() {
    RootState &s = state();
    if (!s.loaded) {
        const char *env = std::getenv(kSysRootEnv);
        adopt(env ? env : "");
    }
    return s;
}

// Starts with `prefix` as a whole path component.
bool has_dir_prefix(std::string_view path, std::string_view prefix) {
    // "/dev" matches "/dev" and "/dev/null" but not "/device". A path shorter than the prefix
    // fails the comparison, so the index stays in range.
    return path.substr(0, prefix.size()) == prefix &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// Characters that end a path inside a shell command text.
bool command_sep(char c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\'': case '"': case '=': case ';':
    case '&': case '|': case '(': case ')': case '<': case '>': case '`': case ':':
        return true;
    default:
        return false;
    }
}

// /bin and /usr/bin too, so that no absolute program path of a fixed text leaves the root.
constexpr std::string_view kCommandDirs[] = {"/usr/sbin", "/usr/bin", "/etc", "/tmp", "/var",
                                             "/sbin",     "/bin",     "/lib"};

// Length of the device directory prefix of a path token at `rest`, 0 when there is none.
size_t command_dir_at(std::string_view rest) {
    for (std::string_view dir : kCommandDirs) {
        if (rest.substr(0, dir.size()) != dir) continue;
        if (rest.size() == dir.size() || rest[dir.size()] == '/' || command_sep(rest[dir.size()]))
            return dir.size();
    }
    return 0;
}

}  // namespace

// The reference may point into the shared state, so a later set_sys_root or reset_sys_root changes
// the text a caller still holds.
const std::string &sys_root() {
    static const std::string none;
    const RootState &s = loaded();
    return s.refused ? none : s.root;
}

void set_sys_root(std::string root) { adopt(root); }

void reset_sys_root() { state() = RootState{}; }

bool sys_root_refused() { return loaded().refused; }

bool sys_root_acceptable(std::string_view root) {
    if (root.empty() || root.front() != '/') return false;
    for (char c : root)
        if (!root_char(c)) return false;
    return !strip_slashes(root).empty();
}

std::string root_path(std::string_view path) {
    const RootState &s = loaded();
    if (s.refused) return {};
    if (s.root.empty() || path.empty() || path.front() != '/') return std::string(path);
    for (std::string_view kernel : {"/dev", "/proc", "/sys"})
        if (has_dir_prefix(path, kernel)) return std::string(path);

    std::string_view rest = path;
    // The root is put back in front below; without this step "/r/etc/x" under root "/r" would
    // become "/r/r/etc/x".
    if (has_dir_prefix(path, s.root)) rest.remove_prefix(s.root.size());  // already inside

    // Lexical clean-up so that ".." stops at the root.
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // With root "/r", "/etc/../../tmp/./x" pushes etc, drops it, ignores the second "..", then
    // keeps tmp and x, giving "/r/tmp/x". An empty rest takes one pass and adds nothing.
    while (pos <= rest.size()) {
        size_t end = rest.find('/', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out = s.root;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    // A trailing slash is kept, and the root itself comes out as "/r/". rest.back() is read only
    // when parts has entries, so rest is not empty there.
    if (parts.empty() || rest.back() == '/') out += '/';
    return out;
}

std::string shown_path(std::string_view path) {
    std::string resolved = root_path(path);
    return resolved.empty() ? std::string(path) : resolved;
}

std::string root_command(std::string_view command) {
    const RootState &s = loaded();
    if (s.refused) return {};
    if (s.root.empty()) return std::string(command);
    std::string out;
    // Room for four inserted roots; more only cost a reallocation.
    out.reserve(command.size() + 4 * s.root.size());
    size_t i = 0;
    while (i < command.size()) {
        // Only a '/' at the start or after a separator begins a path. With root "/r", "cat /etc/x
        // >/tmp/y" becomes "cat /r/etc/x >/r/tmp/y", while the "/etc" in "a/etc" stays.
        bool token_start = i == 0 || command_sep(command[i - 1]);
        std::string_view rest = command.substr(i);
        if (token_start && rest.front() == '/') {
            if (has_dir_prefix(rest, s.root) ||
                (rest.substr(0, s.root.size()) == s.root && rest.size() > s.root.size() &&
                 command_sep(rest[s.root.size()]))) {
                out += s.root;  // already resolved
                // The next character follows the root's last one, which is never a separator, so
                // the "/etc" of "/r/etc" does not get a second root.
                i += s.root.size();
                continue;
            }
            if (size_t n = command_dir_at(rest)) {
                out += s.root;
                out += rest.substr(0, n);
                i += n;
                continue;
            }
        }
        out += command[i++];
    }
    return out;
}

}  // namespace zq
