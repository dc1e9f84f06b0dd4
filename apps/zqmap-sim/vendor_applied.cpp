/*
 * Compares vendor settings between two roots by running each root's own uci program, once per
 * option and root. vendor_option_paths fixes which options are looked at and their order, which
 * the results of vendor_values and vendor_differences follow. Nothing is cached, so each call sees
 * the values of that moment.
 */
#include "vendor_applied.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zqsim {
namespace {

// The first line the root's uci prints for `get path`; nullopt-like "<none>" on failure.
std::string uci_get(const std::string &root, const std::string &path) {
    const std::string uci = root + "/usr/libexec/zqmap/uci";
    std::vector<std::string> args{uci, "-q", "-c", root + "/etc/config", "-C", root + "/var/run/uci",
                                  "-P", root + "/tmp/.uci", "get", path};
    // argv points into the strings of args, which must stay unchanged until the spawn; the list
    // ends with a null pointer.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (::pipe(p) != 0) return "<none>";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, uci.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    std::string out;
    char buf[512];
    // Reading ends when the last write end closes, which is why the parent closes its own copy
    // first. The pipe is emptied before waitpid, since a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; rc == 0 && (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int st = 0;
    if (rc == 0) ::waitpid(pid, &st, 0);
    if (rc != 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return "<none>";
    return out.substr(0, out.find('\n'));
}

}  // namespace

const std::vector<std::string> &vendor_option_paths() {
    static const std::vector<std::string> paths = {
        "cwmp.info.enable", "cwmp.info.url", "cwmp.info.username", "cwmp.info.password", "cwmp.info.inform_enable",
        "cwmp.info.inform_interval", "cwmp.info.conn_reqport", "cwmp.info.conn_reqpath", "cwmp.info.conn_username",
        "cwmp.info.conn_password", "cwmp.info.datamodel", "cwmp.info.flag", "ledctrl.GENERAL.main_enable",
        "ledctrl.GENERAL.enable", "ledpm.leds.enable", "ledpm.leds.time_start", "ledpm.leds.time_end",
        "system.ntp.server", "systime.zoneinfo.zoneId", "locale.sysinfo.locale", "iptv.iptv.igmp_snooping_enable",
        "iptv.iptv.igmp_version", "wireless.ra0.hidden", "wireless.rax0.hidden",
    };
    return paths;
}

std::vector<std::pair<std::string, std::string>> vendor_values(const std::string &root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &p : vendor_option_paths()) out.emplace_back(p, uci_get(root, p));
    return out;
}

std::vector<std::string> vendor_differences(const std::string &controller_root, const std::string &agent_root) {
    std::vector<std::string> out;
    for (const auto &p : vendor_option_paths())
        if (uci_get(controller_root, p) != uci_get(agent_root, p)) out.push_back(p);
    return out;
}

}  // namespace zqsim
