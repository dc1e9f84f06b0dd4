/*
 * Interprets a script against running hosts. run_script reads the file whole and hands its lines
 * in order to a single Runner, which fills in device MACs, takes the command word and splits the
 * line again by the number of words that command has. Commands that wait do so through pump_for,
 * so the hosts' output is still read meanwhile. One Runner serves the whole script because seen_
 * carries the matched position from one expect to the next; expects on a device must therefore
 * follow the order of its output.
 */
#include "script.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "text.h"

namespace zqsim {

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Words, the last one (for call, expect, lines, commands, echo) taking the rest of the line.
std::vector<std::string> split(const std::string &line, size_t words) {
    // With words = 4, "expect agent1 20 a b" gives "expect", "agent1", "20" and "a b". A short
    // line gives fewer entries, so callers check the size before indexing.
    std::vector<std::string> out;
    size_t p = 0;
    while (out.size() + 1 < words) {
        p = line.find_first_not_of(" \t", p);
        if (p == std::string::npos) return out;
        size_t e = line.find_first_of(" \t", p);
        out.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) return out;
        p = e;
    }
    p = line.find_first_not_of(" \t", p);
    if (p != std::string::npos) out.push_back(line.substr(p));
    return out;
}

class Runner {
public:
    explicit Runner(const ScriptRun &run) : run_(run) {}

    bool line(const std::string &raw, std::string *error) {
        // MACs are filled in before the line is split, so ${NAME} works in every argument,
        // including JSON and the text to wait for.
        const std::string text = expand(raw);
        const auto cmd = split(text, 2);
        if (cmd.empty() || cmd[0][0] == '#') return true;
        const std::string &op = cmd[0];
        if (op == "echo") {
            std::printf("zqmap-sim: %s\n", cmd.size() > 1 ? cmd[1].c_str() : "");
            return true;
        }
        if (op == "sleep") {
            const auto w = split(text, 2);
            const double s = w.size() > 1 ? std::atof(w[1].c_str()) : 0;
            pump_for(static_cast<int>(s * 1000));
            return true;
        }
        if (op == "call") {
            const auto w = split(text, 4);
            const ScriptDevice *d = w.size() >= 3 ? device(w[1]) : nullptr;
            // The comma expression sets the message first and then returns false; an unknown
            // device gives the same usage text as a missing word.
            if (!d) return *error = "call DEVICE METHOD [JSON]", false;
            return call(*d, w[2], w.size() > 3 ? w[3] : "", error);
        }
        if (op == "expect" || op == "expect-command") {
            const auto w = split(text, 4);
            const ScriptDevice *d = w.size() == 4 ? device(w[1]) : nullptr;
            if (!d) return *error = op + " DEVICE SECONDS TEXT", false;
            return expect(*d, op == "expect-command", std::atoi(w[2].c_str()), w[3], error);
        }
        if (op == "lines" || op == "commands") {
            const auto w = split(text, 3);
            const ScriptDevice *d = w.size() >= 2 ? device(w[1]) : nullptr;
            if (!d) return *error = op + " DEVICE [TEXT]", false;
            const std::string want = w.size() > 2 ? w[2] : "";
            // Both commands take one snapshot and leave seen_ alone, so they do not affect what a
            // later expect matches.
            const std::string source =
                op == "lines" ? output(*d) : read_text(d->root + "/var/log/commands.log");
            std::printf("zqmap-sim: [%s] %s%s%s\n", d->name.c_str(),
                        op == "lines" ? "host output" : "var/log/commands.log", want.empty() ? "" : " with ",
                        want.c_str());
            for (const auto &l : lines_of(source))
                if (want.empty() || l.find(want) != std::string::npos) std::printf("    %s\n", l.c_str());
            return true;
        }
        return *error = "unknown command " + op, false;
    }

private:
    std::string expand(std::string s) const {
        for (const auto &d : run_.devices)
            for (size_t p; (p = s.find("${" + d.name + "}")) != std::string::npos;)
                s.replace(p, d.name.size() + 3, d.al_mac);
        return s;
    }

    const ScriptDevice *device(const std::string &name) const {
        for (const auto &d : run_.devices)
            if (d.name == name) return &d;
        return nullptr;
    }

    // Reads every host's output for a while, so that none blocks on a full pipe.
    void pump_for(int ms) {
        // The body runs before the clock is checked, so 0 ms still makes one pass over the hosts.
        // The predicate never accepts a line; the wait serves only to read, and the time asked for
        // can be overrun by the rest of a pass.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (const auto &d : run_.devices)
                if (d.proc) d.proc->wait_for([](const std::string &) { return false; }, 20, echo_of(d));
        } while (std::chrono::steady_clock::now() < end);
    }

    std::function<void(const std::string &)> echo_of(const ScriptDevice &d) const {
        // Copies are captured so that the callback depends on neither this Runner nor the device
        // entry.
        auto echo = run_.echo;
        std::string name = d.name;
        return [echo, name](const std::string &l) {
            if (echo) echo(name, l);
        };
    }

    std::string output(const ScriptDevice &d) const {
        // A host with a log path is read from that file; otherwise the text its Child has
        // collected is used, or nothing when there is no Child.
        return d.log_path.empty() ? (d.proc ? d.proc->output() : std::string()) : read_text(d.log_path);
    }

    bool call(const ScriptDevice &d, const std::string &method, const std::string &json, std::string *error) {
        std::vector<std::string> av{run_.ctl_bin, "--root", d.root, "-t", "10", "call", "map", method};
        if (!json.empty()) av.push_back(json);
        std::printf("zqmap-sim: [%s] call map %s %s\n", d.name.c_str(), method.c_str(), json.c_str());
        Child c;
        if (!c.start(av)) return *error = "cannot run zqmap-ctl", false;
        // The hosts are pumped while zqmap-ctl runs, since a host blocked on a full pipe could not
        // answer the call.
        while (c.alive()) {
            c.wait_for([](const std::string &) { return false; }, 50);
            pump_for(0);
        }
        const int rc = c.stop(SIGTERM, 2000);
        for (const auto &l : lines_of(c.output())) std::printf("    %s\n", l.c_str());
        if (rc != 0) return *error = "zqmap-ctl ended with " + std::to_string(rc), false;
        return true;
    }

    // Searches the whole text again at each look, from the position the last match left. Output
    // already there when the command starts counts too, if no earlier expect went past it.
    bool expect(const ScriptDevice &d, bool commands, int seconds, const std::string &want, std::string *error) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // Host output and command log have separate positions, as an offset in one means nothing
        // in the other.
        const std::string key = (commands ? "c:" : "o:") + d.name;
        size_t from = seen_[key];
        for (;;) {
            const std::string out = commands ? read_text(d.root + "/var/log/commands.log") : output(d);
            const size_t at = out.find(want, from);
            if (at != std::string::npos) {
                // Widens the match to its full line. In "a\nfoo 1\nfoo 2\n", "foo" is found at 2,
                // "foo 1" is printed and 7 is kept, so the next expect for "foo" finds the second
                // line at 8.
                const size_t b = out.rfind('\n', at), e = out.find('\n', at);
                const size_t start = b == std::string::npos ? 0 : b + 1;
                std::printf("zqmap-sim: [%s] %s\n", d.name.c_str(), out.substr(start, e - start).c_str());
                // A later expect on the same device looks past this line.
                seen_[key] = e == std::string::npos ? out.size() : e;
                return true;
            }
            // Checked after the search, so 0 seconds still looks once.
            if (std::chrono::steady_clock::now() >= end)
                return *error = d.name + (commands ? " ran" : " printed") + " no line with \"" + want + "\" within " +
                                std::to_string(seconds) + " s",
                       false;
            pump_for(100);
        }
    }

    // Held by reference: the ScriptRun must outlive the Runner.
    const ScriptRun &run_;
    std::map<std::string, size_t> seen_;
};

}  // namespace

bool run_script(const ScriptRun &run, std::string *error) {
    std::string text;
    if (!read_file(run.path, &text)) return *error = "cannot read " + run.path, false;
    Runner r(run);
    int n = 0;
    for (const std::string &l : lines_of(text)) {
        // Blank and comment lines count too, so the number in the message is the line's place in
        // the file.
        ++n;
        if (!r.line(l, error)) {
            *error = run.path + ":" + std::to_string(n) + ": " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace zqsim
