// A command runner for fuzz targets: the module's commands are answered with no output,
// never run.
#pragma once

#include "core/runner.h"

namespace zqfuzz {

class NoRun : public zq::CommandRunner {
public:
    std::optional<std::string> shell(std::string_view, zq::OutputMode) override { return std::string(); }
    std::optional<std::string> exec(const std::vector<std::string> &, zq::OutputMode) override {
        return std::string();
    }
};

}  // namespace zqfuzz
