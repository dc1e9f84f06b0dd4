/*
 * Runs external commands with posix_spawn, as a shell line or as an argument vector, and returns
 * their output or their wait status. Both ways first check that the system root is not refused,
 * then start the child and end in finish, which reads the pipe before it waits: a child blocked on
 * a full pipe would not exit. With a root set, bare program names are looked up in its bin and
 * sbin, and the child gets a matching environment. Callers reach all this through a process-wide
 * runner pointer that can be replaced.
 */
#include "core/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/fd.h"
#include "core/map_log.h"
#include "core/sysroot.h"

extern char **environ;

namespace zq {
namespace {

// Owns the file actions and destroys them only if init succeeded. Copying is deleted because two
// owners would destroy the same object. Check ok() before using get().
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

// Two flags are needed: when init works but a later setting fails, the object is unusable and must
// still be destroyed.
class SpawnAttr {
public:
    SpawnAttr() {
        inited_ = posix_spawnattr_init(&attr_) == 0;
        if (!inited_) return;
        // The host may block or ignore signals for its own loop; a command must start clean.
        sigset_t none, dflt;
        sigemptyset(&none);
        sigemptyset(&dflt);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&dflt, sig);
        // posix_spawn looks at the two signal sets only when their flags are set. An ignored
        // signal would otherwise stay ignored in the new program.
        ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &dflt) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    SpawnAttr(const SpawnAttr &) = delete;
    SpawnAttr &operator=(const SpawnAttr &) = delete;
    ~SpawnAttr() {
        if (inited_) posix_spawnattr_destroy(&attr_);
    }
    bool ok() const { return ok_; }
    const posix_spawnattr_t *get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool inited_ = false;
    bool ok_ = false;
};

// The child's environment: the host's own, with PATH closed to the root's tools.
class ChildEnv {
public:
    // An empty root stores nothing, and get() then passes on the host's environment. Otherwise the
    // old PATH and root entries are left out, so the ones appended below are not duplicates.
    explicit ChildEnv(const std::string &root) {
        if (root.empty()) return;
        for (char **e = environ; e && *e; ++e) {
            std::string_view v(*e);
            if (v.starts_with("PATH=") || v.starts_with(std::string(kSysRootEnv) + "=")) continue;
            texts_.emplace_back(v);
        }
        texts_.push_back("PATH=" + root + "/bin:" + root + "/sbin");
        texts_.push_back(std::string(kSysRootEnv) + "=" + root);
        // Pointers are taken only once texts_ is complete. Growing the vector moves its strings,
        // and a short string keeps its characters inside the object, so earlier pointers would
        // dangle.
        for (std::string &t : texts_) ptrs_.push_back(t.data());
        ptrs_.push_back(nullptr);
    }
    char **get() { return ptrs_.empty() ? environ : ptrs_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char *> ptrs_;
};

// fgets() over a pipe: a chunk ends after a LF or at max characters.
class PipeReader {
public:
    explicit PipeReader(int fd) : fd_(fd) {}

    // With max 4, "abcdef" and a LF come out as "abcd" and then "ef" with the LF. False means that
    // nothing was left to read; a last line without a LF still returns true.
    bool chunk(size_t max, std::string &out) {
        out.clear();
        if (max == 0) return true;
        int c;
        while (out.size() < max && (c = getc()) >= 0) {
            out += static_cast<char>(c);
            if (c == '\n') break;
        }
        return !out.empty();
    }

    std::string bytes(size_t max) {
        std::string out;
        int c;
        while (out.size() < max && (c = getc()) >= 0) out += static_cast<char>(c);
        return out;
    }

private:
    int getc() {
        if (pos_ == len_) {
            if (eof_) return -1;
            ssize_t n;
            do {
                n = ::read(fd_, buf_, sizeof buf_);
            } while (n < 0 && errno == EINTR);
            // A read error counts as end of file, and eof_ makes that final for later calls.
            if (n <= 0) {
                eof_ = true;
                return -1;
            }
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        // The cast keeps byte 0xFF at 255, distinct from the -1 that means end of file.
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    int fd_;
    char buf_[512];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
};

// Without a line count the output is returned raw, up to max bytes. Otherwise the result is the
// last chunk read, without its line end: lines = 2 on the lines a, b, c gives "b", and on a alone
// gives "a". A line longer than max uses up several chunks.
std::string read_output(int fd, OutputMode mode) {
    PipeReader reader(fd);
    if (mode.lines <= 0) return reader.bytes(mode.max);
    std::string last, chunk;
    for (int i = 0; i < mode.lines; ++i) {
        if (!reader.chunk(mode.max, chunk)) break;  // EOF keeps the last line read
        last = chunk;
    }
    size_t cut = last.find_first_of("\r\n");
    if (cut != std::string::npos) last.resize(cut);
    return last;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; it is not the
// exit code itself. Interrupted waits are repeated.
int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

struct Started {
    pid_t pid = -1;
    Fd out;  // read end of the child's stdout, when captured
};

// Starts `path` (searched in the host's PATH when `search`); false when it cannot start.
bool start(const char *path, bool search, const std::vector<std::string> &argv, bool capture,
           Started &child) {
    const std::string &root = sys_root();
    SpawnActions fa;
    SpawnAttr attr;
    if (!fa.ok() || !attr.ok()) return false;

    int fds[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program. The copy that dup2 makes
    // on descriptor 1 does not carry the flag, so the child's stdout stays open.
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The write end must not outlive this function in the host, or read_output would wait for an
    // end of file that cannot come while a writer is open.
    Fd rd(fds[0]), wr(fds[1]);
    // A command that reads its input gets end of file at once and cannot take input meant for the
    // host.
    if (posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0) != 0) return false;
    if (capture && posix_spawn_file_actions_adddup2(fa.get(), wr.get(), 1) != 0) return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing of the host (sockets, files) leaks into a command.
    if (posix_spawn_file_actions_addclosefrom_np(fa.get(), 3) != 0) return false;
#endif

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ChildEnv env(root);

    // Brings out the host's buffered text before an uncaptured child writes to the same stdout.
    std::fflush(stdout);
    pid_t pid = -1;
    int rc = search ? posix_spawnp(&pid, path, fa.get(), attr.get(), args.data(), env.get())
                    : posix_spawn(&pid, path, fa.get(), attr.get(), args.data(), env.get());
    // posix_spawn returns the error code itself, so the message uses rc and not errno.
    if (rc != 0) {
        MAP_LOG(MAP_TRACE_UTIL, 1, "cannot start %s: %s\n", path, std::strerror(rc));
        return false;
    }
    child.pid = pid;
    child.out = std::move(rd);
    return true;
}

// The result holds a value even if the command failed or nothing was captured; shell_status and
// exec_status rely on this to tell a started command from one that never ran.
std::optional<std::string> finish(Started &child, bool capture, OutputMode mode, int *status) {
    std::string text;
    if (capture) {
        text = read_output(child.out.get(), mode);
        child.out.close();  // like pclose: a command still writing gets EPIPE
    }
    int st = wait_child(child.pid);
    if (status) *status = st;
    return text;
}

bool usable_root() {
    if (!sys_root_refused()) return true;
    MAP_LOG(MAP_TRACE_UTIL, 1, "no command runs in a refused system root\n");
    return false;
}

// The program of an argument vector: inside the root, the root's bin and sbin only.
std::optional<std::string> resolve_program(const std::string &name, bool &search) {
    const std::string &root = sys_root();
    search = false;
    if (root.empty()) {
        // Only a bare name is searched in the host's PATH; a name with a slash is used as it
        // stands.
        search = name.find('/') == std::string::npos;
        return name;
    }
    // front() needs a name that is not empty, which run_vector checks before calling.
    if (name.front() == '/') return root_path(name);
    if (name.find('/') != std::string::npos) {
        // Relative to the host's working directory: not a path of the device.
        MAP_LOG(MAP_TRACE_UTIL, 1, "%s: not a program of the system root\n", name.c_str());
        return std::nullopt;
    }
    // bin comes before sbin, as in the PATH that ChildEnv builds.
    for (const char *dir : {"/bin/", "/sbin/"}) {
        std::string path = root + dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    MAP_LOG(MAP_TRACE_UTIL, 1, "%s: not found in the system root\n", name.c_str());
    return std::nullopt;
}

class SpawnRunner final : public CommandRunner {
public:
    std::optional<std::string> shell(std::string_view command, OutputMode mode) override {
        return run_shell_text(command, true, mode, nullptr);
    }

    std::optional<std::string> exec(const std::vector<std::string> &argv,
                                    OutputMode mode) override {
        return run_vector(argv, true, mode, nullptr);
    }

    int shell_status(std::string_view command) override {
        int status = -1;
        // -1 stands for a command that did not start as well as for a failed wait.
        return run_shell_text(command, false, {}, &status) ? status : -1;
    }

    int exec_status(const std::vector<std::string> &argv) override {
        int status = -1;
        return run_vector(argv, false, {}, &status) ? status : -1;
    }

private:
    static std::optional<std::string> run_shell_text(std::string_view command, bool capture,
                                                     OutputMode mode, int *status) {
        if (!usable_root()) return std::nullopt;
        Started child;
        // The shell is the host's /bin/sh even with a root set; the root takes effect through
        // root_command and the child's environment.
        if (!start("/bin/sh", false, {"sh", "-c", root_command(command)}, capture, child))
            return std::nullopt;
        return finish(child, capture, mode, status);
    }

    static std::optional<std::string> run_vector(const std::vector<std::string> &argv,
                                                 bool capture, OutputMode mode, int *status) {
        if (argv.empty() || argv.front().empty() || !usable_root()) return std::nullopt;
        bool search = false;
        std::optional<std::string> program = resolve_program(argv.front(), search);
        if (!program) return std::nullopt;
        Started child;
        if (!start(program->c_str(), search, argv, capture, child)) return std::nullopt;
        return finish(child, capture, mode, status);
    }
};

SpawnRunner g_spawn_runner;
CommandRunner *g_runner = &g_spawn_runner;

}  // namespace

CommandRunner &runner() { return *g_runner; }

// The runner is not owned, so r must stay alive until it is replaced. Null brings back the
// spawning runner.
void set_runner(CommandRunner *r) { g_runner = r ? r : &g_spawn_runner; }

int run_shell(std::string_view command) { return runner().shell_status(command); }

int run_argv(const std::vector<std::string> &argv) { return runner().exec_status(argv); }

}  // namespace zq
