// The one runner of system commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

// How much output a caller keeps: with lines > 0, `lines` lines of at most max characters
// each are read and the last one is kept, cut at its first CR or LF; otherwise at most max
// bytes of the output.
struct OutputMode {
    int lines = 0;
    size_t max = 0;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // A command text fixed in the code, run through /bin/sh -c. nullopt: could not start.
    virtual std::optional<std::string> shell(std::string_view command, OutputMode mode) = 0;
    // A command carrying values, run as an argument vector without a shell.
    virtual std::optional<std::string> exec(const std::vector<std::string> &argv,
                                            OutputMode mode) = 0;
    // Run for the effect only, output left to the host's own: the wait status as system()
    // gives it, -1 when the command could not start. The defaults suit recorders.
    virtual int shell_status(std::string_view command) {
        return shell(command, OutputMode{}) ? 0 : -1;
    }
    virtual int exec_status(const std::vector<std::string> &argv) {
        return exec(argv, OutputMode{}) ? 0 : -1;
    }
};

CommandRunner &runner();
// Tests install a recorder; null restores the real runner.
void set_runner(CommandRunner *r);

// Argument-vector form of map_exe_and_res: same output semantics, bounded by size.
char *map_exe_argv(const std::vector<std::string> &argv, char *out, int size, int line);

// Shorthands through runner() for commands run for their effect.
int run_shell(std::string_view command);
int run_argv(const std::vector<std::string> &argv);

}  // namespace zq
