/*
 * Keeps committed package files apart from staged changes and merges the two on demand. Edits
 * never touch the package file: they load the merged package to check the target, then append one
 * quoted record to the package's save file. A commit replays those records over the committed
 * file, replaces it by rename and unlinks the save file. Writers, readers and commits meet on a
 * file lock on the save file, while parsed packages sit in one process-wide cache under a mutex.
 * Failures leave their code and text in the store's error and detail.
 */
#include "uci_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

namespace zquci {

namespace {

// Owning file descriptor.
class Fd {
public:
    // Takes ownership of fd, with -1 meaning none. Copying is disabled because two owners would
    // close the same descriptor twice.
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads from the descriptor's current position to the end of the file. A signal only repeats the
// read; on a real error out may hold part of the data.
bool read_all(int fd, std::string &out) {
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write() may accept fewer bytes than offered, so the rest goes into another round.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens and locks a save file, reopening when a commit unlinked it meanwhile.
int open_locked(const std::string &path, int flags, int lock) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        int rc;
        while ((rc = ::flock(fd, lock)) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (rc != 0 || ::fstat(fd, &st) != 0) {
            // close() may change errno, and callers tell a missing file from other failures by it.
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        // A commit may unlink the file while this call waits for the lock. The descriptor then
        // refers to a file with no name, where a record would be lost, so the path is opened
        // again.
        if (st.st_nlink > 0) return fd;
        ::close(fd);
    }
}

// Parsed packages, kept while their files hold the same text: a lookup otherwise parses
// the whole package again. Reading the text is cheap next to parsing it, and comparing the
// text (not times, which are coarse) never takes a changed file for the old one.
struct CachedPackage {
    std::string conf_text;
    Package base;  // the committed file alone
    bool has_staged = false;
    std::string save_text;
    Package merged;  // with the staged changes
};
constexpr size_t kMaxCached = 64;
// Guards g_cache, which all Store objects in the process share. load() holds it until it returns,
// so its reference into the map stays valid.
std::mutex g_cache_mu;
// The key is the full path of the package file, so stores with different configuration directories
// do not mix.
std::map<std::string, CachedPackage> g_cache;

std::string where(const char *file_kind, const ParseError &e) {
    char buf[160];
    // The text starts with a space so that it can follow an error message directly. snprintf cuts
    // it to the buffer.
    std::snprintf(buf, sizeof buf, " (%s) at line %d, byte %d%s", e.what.c_str(), e.line,
                  e.column, file_kind);
    return buf;
}

// Staged changes, one record a line, each word quoted as in a package file.
void apply_delta(Package &pkg, const std::vector<Statement> &records) {
    for (const auto &r : records) {
        const auto &w = r.words;
        // Records come from tokenize(), which stores no empty statement, so w[0] exists. The size
        // checks below come before any further word is used.
        const std::string &op = w[0];
        Section *s = w.size() > 1 ? pkg.find(w[1]) : nullptr;
        // Records that no longer fit the file (edited underneath) are dropped.
        if (op == "section" && w.size() == 3) {
            // The record retypes a section that exists and creates a named one otherwise.
            if (s)
                s->type = w[2];
            else
                pkg.add(w[1], w[2], false);
        } else if (op == "option" && w.size() == 4 && s) {
            s->set(w[2], w[3]);
        } else if (op == "list" && w.size() == 4 && s) {
            s->add_list(w[2], w[3]);
        } else if (op == "delete" && w.size() == 2) {
            pkg.erase(w[1]);
        } else if (op == "delete" && w.size() == 3 && s) {
            s->erase(w[2]);
        }
    }
}

}  // namespace

// Splits at dots, then checks each part. On an error out may be partly filled, so it is of use
// only after ZQUCI_OK.
int parse_path(std::string_view text, Path &out) {
    out = Path{};
    std::string_view parts[3];
    int n = 0;
    for (;;) {
        size_t dot = text.find('.');
        // Reached with three parts stored and more text after another dot, so a.b.c.d is refused
        // before parts[] would overflow.
        if (n == 3) return ZQUCI_ERR_INVAL;
        parts[n++] = text.substr(0, dot);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    for (int i = 0; i < n; ++i)
        if (parts[i].empty() || parts[i].size() > 63) return ZQUCI_ERR_INVAL;
    if (!valid_type(parts[0])) return ZQUCI_ERR_INVAL;
    out.package = parts[0];
    out.depth = n;
    if (n >= 2) {
        std::string_view s = parts[1];
        if (s[0] == '@') {
            size_t lb = s.find('[');
            if (lb == std::string_view::npos || s.back() != ']') return ZQUCI_ERR_INVAL;
            std::string_view type = s.substr(1, lb - 1);
            // For @interface[-1], lb is 10 and the size 14, so the type is the 9 characters from 1
            // and the index the 14 - 10 - 2 = 2 characters "-1".
            std::string_view idx = s.substr(lb + 1, s.size() - lb - 2);
            if (!valid_type(type) || idx.empty()) return ZQUCI_ERR_INVAL;
            int v = 0;
            auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), v);
            // The number must use up the whole index: [1x] stops at x and is refused, as is a
            // value too large for int.
            if (ec != std::errc() || p != idx.data() + idx.size()) return ZQUCI_ERR_INVAL;
            out.at_form = true;
            out.at_type = type;
            out.at_index = v;
        } else if (!valid_name(s)) {
            return ZQUCI_ERR_INVAL;
        }
        // For the @ form this is the text as written; resolve() goes by at_type and at_index
        // instead.
        out.section = s;
    }
    if (n == 3) {
        if (!valid_name(parts[2])) return ZQUCI_ERR_INVAL;
        out.option = parts[2];
    }
    return ZQUCI_OK;
}

// Records the failure and returns the code, so callers can write return fail(...). Without a
// reason the old detail is cleared.
int Store::fail(int code, std::string why) {
    error = code;
    detail = std::move(why);
    return code;
}

std::string Store::conf_file(std::string_view package) const {
    return confdir + "/" + std::string(package);
}

std::string Store::save_file(std::string_view package) const {
    return savedir + "/" + std::string(package);
}

int Store::load(std::string_view package, Package &pkg, const std::string *staged) {
    error = ZQUCI_OK;
    detail.clear();
    // The name becomes part of a file path, so it is checked before any file is opened.
    if (!valid_type(package)) return fail(ZQUCI_ERR_INVAL);
    pkg = Package{};
    pkg.name = package;
    const std::string path = conf_file(package);
    std::string text;
    std::lock_guard<std::mutex> lock(g_cache_mu);
    ParseError pe;
    {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return fail(errno == ENOENT ? ZQUCI_ERR_NOTFOUND : ZQUCI_ERR_IO);
        if (!read_all(fd.get(), text)) return fail(ZQUCI_ERR_IO);
    }
    auto it = g_cache.find(path);
    // A match on the whole text means the parse result is the same, so the stored package is
    // copied.
    if (it != g_cache.end() && it->second.conf_text == text) {
        pkg = it->second.base;
    } else {
        // The old entry goes before parsing, staged form included, so a file that no longer parses
        // leaves nothing stale behind.
        if (it != g_cache.end()) g_cache.erase(it);
        if (!parse_package(text, pkg, pe)) return fail(ZQUCI_ERR_PARSE, where("", pe));
        // A full cache is emptied as a whole, which keeps it to 64 entries without tracking their
        // use.
        if (g_cache.size() >= kMaxCached) g_cache.clear();
        it = g_cache.emplace(path, CachedPackage{std::move(text), pkg, false, {}, {}}).first;
    }
    CachedPackage &cached = it->second;
    if (staged) {
        // The caller, commit(), already holds the exclusive lock. Opening and locking the save
        // file again here would wait on that very lock.
        text = *staged;
    } else {
        Fd sf(open_locked(save_file(package), O_RDONLY, LOCK_SH));
        // No save file means nothing is staged, and pkg already holds the committed content.
        if (!sf) return errno == ENOENT ? ZQUCI_OK : fail(ZQUCI_ERR_IO);
        if (!read_all(sf.get(), text)) return fail(ZQUCI_ERR_IO);
        // The merged form depends on both texts. The package text matched above or the entry is
        // new, so only the save text is left to compare.
        if (cached.has_staged && cached.save_text == text) {
            pkg = cached.merged;
            return ZQUCI_OK;
        }
    }
    std::vector<Statement> records;
    if (!tokenize(text, records, pe)) return fail(ZQUCI_ERR_PARSE, where(" of the staged changes", pe));
    apply_delta(pkg, records);
    if (!staged) {
        cached.has_staged = true;
        cached.save_text = std::move(text);
        cached.merged = pkg;
    }
    return ZQUCI_OK;
}

// The result points into pkg and must not outlive it. A null result means the path has no section
// part or nothing matches.
const Section *Store::resolve(const Package &pkg, const Path &p) const {
    if (p.depth < 2) return nullptr;
    return p.at_form ? pkg.find_typed(p.at_type, p.at_index) : pkg.find(p.section);
}

int Store::stage(const std::string &package, const std::vector<std::string> &record) {
    std::error_code ec;
    // The result is not looked at because a directory that could not be made shows up as a failed
    // open below.
    std::filesystem::create_directories(savedir, ec);
    Fd fd(open_locked(save_file(package), O_WRONLY | O_APPEND | O_CREAT, LOCK_EX));
    if (!fd) return fail(ZQUCI_ERR_IO);
    std::string line;
    // Quoting each word lets values hold spaces, quotes and newlines and still come back as one
    // word from tokenize().
    for (const auto &w : record) line.append(line.empty() ? "" : " ").append(quote(w));
    line += '\n';
    if (!write_all(fd.get(), line)) return fail(ZQUCI_ERR_IO);
    return ZQUCI_OK;
}

int Store::set(const Path &p, std::string_view value) {
    if (p.depth < 2) return fail(ZQUCI_ERR_INVAL);
    Package pkg;
    if (int rc = load(p.package, pkg)) return rc;
    const Section *s = resolve(pkg, p);
    if (p.depth == 2) {
        if (!valid_type(value)) return fail(ZQUCI_ERR_INVAL);
        if (!s && p.at_form) return fail(ZQUCI_ERR_NOTFOUND);
        // Stages the section's real name and not the @type[index] form, whose meaning shifts as
        // sections are added or deleted.
        return stage(p.package, {"section", s ? s->name : p.section, std::string(value)});
    }
    if (!s) return fail(ZQUCI_ERR_NOTFOUND);
    return stage(p.package, {"option", s->name, p.option, std::string(value)});
}

int Store::remove(const Path &p) {
    if (p.depth < 2) return fail(ZQUCI_ERR_INVAL);
    Package pkg;
    if (int rc = load(p.package, pkg)) return rc;
    const Section *s = resolve(pkg, p);
    if (!s) return fail(ZQUCI_ERR_NOTFOUND);
    if (p.depth == 2) return stage(p.package, {"delete", s->name});
    // Checked against the merged package, so an option that is only staged can be deleted too.
    if (!s->find(p.option)) return fail(ZQUCI_ERR_NOTFOUND);
    return stage(p.package, {"delete", s->name, p.option});
}

int Store::add_list(const Path &p, std::string_view value) {
    if (p.depth != 3) return fail(ZQUCI_ERR_INVAL);
    Package pkg;
    if (int rc = load(p.package, pkg)) return rc;
    const Section *s = resolve(pkg, p);
    if (!s) return fail(ZQUCI_ERR_NOTFOUND);
    return stage(p.package, {"list", s->name, p.option, std::string(value)});
}

int Store::commit(std::string_view package) {
    error = ZQUCI_OK;
    detail.clear();
    if (!valid_type(package)) return fail(ZQUCI_ERR_INVAL);
    // Holding the save file's lock keeps a concurrent set from landing between the
    // read of the staged changes and their removal.
    Fd sf(open_locked(save_file(package), O_RDWR, LOCK_EX));
    if (!sf && errno != ENOENT) return fail(ZQUCI_ERR_IO);
    std::string staged;
    if (sf && !read_all(sf.get(), staged)) return fail(ZQUCI_ERR_IO);
    Package pkg;
    // Runs even with nothing staged, so a missing or malformed package is still reported.
    if (int rc = load(package, pkg, &staged)) return rc;
    if (!sf) return ZQUCI_OK;  // nothing staged

    const std::string target = conf_file(package);
    // The temporary file lies in the target's directory because rename() works only within one
    // filesystem. Its leading dot fails valid_type(), so packages() does not list it.
    std::string tmp = confdir + "/." + std::string(package) + ".XXXXXX";
    Fd out(::mkstemp(tmp.data()));
    if (!out) return fail(ZQUCI_ERR_IO);
    struct stat st {};
    // mkstemp() creates the file with mode 0600, so the old file's permission bits are carried
    // over.
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // The data is synced before the rename, so that the package name does not come to refer to
    // content that has not reached the disk.
    bool ok = write_all(out.get(), write_package(pkg)) && ::fchmod(out.get(), mode) == 0 &&
              ::fsync(out.get()) == 0;
    out.reset();
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(ZQUCI_ERR_IO);
    }
    ::unlink(save_file(package).c_str());
    return ZQUCI_OK;
}

std::vector<std::string> Store::packages() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(confdir, ec)) {
        std::string name = e.path().filename().string();
        if (valid_type(name) && e.is_regular_file(ec)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int Store::commit_all() {
    // Names are gathered first because commit() unlinks files in the directory being listed.
    std::vector<std::string> staged;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(savedir, ec)) {
        std::string name = e.path().filename().string();
        if (valid_type(name)) staged.push_back(name);
    }
    std::sort(staged.begin(), staged.end());
    int first = ZQUCI_OK;
    std::string first_detail;
    for (const auto &p : staged) {
        int rc = commit(p);
        // One failing package does not stop the others. Since each commit() resets error and
        // detail, the first failure is saved and put back at the end.
        if (rc && !first) {
            first = rc;
            first_detail = detail;
        }
    }
    error = first;
    detail = first_detail;
    return first;
}

}  // namespace zquci
