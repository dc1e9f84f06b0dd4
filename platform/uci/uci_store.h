// The store behind the C interface and the `uci` command: package files under the
// configuration directory, staged changes under the save directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uci_model.h"
#include "zquci.h"

namespace zquci {

// package[.section[.option]]; a section given as @type[index] has at_type set.
struct Path {
    std::string package;
    std::string section;
    std::string option;
    bool at_form = false;
    std::string at_type;
    int at_index = 0;
    int depth = 0;  // 1, 2 or 3 parts
};

int parse_path(std::string_view text, Path &out);

class Store {
public:
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";

    int error = ZQUCI_OK;
    std::string detail;  // e.g. where a parse error was found

    // The committed file with the staged changes over it.
    // staged: the save file's text when the caller already holds it.
    int load(std::string_view package, Package &pkg, const std::string *staged = nullptr);
    // Resolves @type[index] into the section's real name (empty when not found).
    const Section *resolve(const Package &pkg, const Path &p) const;

    int set(const Path &p, std::string_view value);
    int remove(const Path &p);
    int add_list(const Path &p, std::string_view value);
    int commit(std::string_view package);
    int commit_all();
    // Package names present in the configuration directory, sorted.
    std::vector<std::string> packages() const;

    int fail(int code, std::string why = {});

private:
    int stage(const std::string &package, const std::vector<std::string> &record);
    std::string conf_file(std::string_view package) const;
    std::string save_file(std::string_view package) const;
};

}  // namespace zquci
