// A CommandRunner for unit tests: records every command and answers from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/runner.h"

namespace zqtest {

class RecordingRunner : public zq::CommandRunner {
public:
    struct Call {
        bool shell;                     // a fixed text through the shell, else an argv
        std::vector<std::string> argv;  // for a shell text: the text alone
        zq::OutputMode mode;
    };

    // Answers in order; when they run out, `fallback` (nullopt: "could not start").
    std::deque<std::optional<std::string>> answers;
    std::optional<std::string> fallback = std::string();
    std::vector<Call> calls;

    std::optional<std::string> shell(std::string_view command, zq::OutputMode mode) override {
        calls.push_back({true, {std::string(command)}, mode});
        return next();
    }
    std::optional<std::string> exec(const std::vector<std::string> &argv,
                                    zq::OutputMode mode) override {
        calls.push_back({false, argv, mode});
        return next();
    }

private:
    std::optional<std::string> next() {
        if (answers.empty()) return fallback;
        std::optional<std::string> a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

// Installs a runner for one scope.
class ScopedRunner {
public:
    explicit ScopedRunner(zq::CommandRunner &r) { zq::set_runner(&r); }
    ScopedRunner(const ScopedRunner &) = delete;
    ScopedRunner &operator=(const ScopedRunner &) = delete;
    ~ScopedRunner() { zq::set_runner(nullptr); }
};

}  // namespace zqtest
