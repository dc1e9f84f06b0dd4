// The `uci` command over the same store: get, set, delete, add_list, commit, show.
// Values are taken literally from argv; nothing here runs a shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "uci_store.h"
#include "zquci.h"

namespace {

struct Options {
    std::string confdir = "/etc/config";
    std::string savedir = "/tmp/.uci";
    bool quiet = false;
};

int usage() {
    std::fputs("Usage: uci [-c <confdir>] [-P <savedir>] [-q] <command> [<arguments>]\n"
               "Commands:\n"
               "\tget      <config>.<section>[.<option>]\n"
               "\tset      <config>.<section>[.<option>]=<value>\n"
               "\tdelete   <config>.<section>[.<option>]\n"
               "\tadd_list <config>.<section>.<option>=<string>\n"
               "\tcommit   [<config>]\n"
               "\tshow     [<config>[.<section>[.<option>]]]\n",
               stderr);
    return 1;
}

// Prints the error recorded in the context; report_code serves failures found outside it, where
// the context holds no matching code.
void report(const Options &o, const zquci_context *ctx) {
    if (!o.quiet) zquci_perror(ctx, nullptr);
}

void report_code(const Options &o, int code) {
    if (!o.quiet) std::fprintf(stderr, "uci: %s\n", zquci_strerror(code));
}

// package.section name as show prints it: anonymous sections by position.
std::string section_ref(const zquci::Package &pkg, const zquci::Section &s) {
    // A named section is printed by its name. An anonymous one gets its type and its index among
    // the sections of that type, so index 1 of type rule in package net reads net.@rule[1].
    if (!s.anonymous) return pkg.name + "." + s.name;
    return pkg.name + ".@" + s.type + "[" + std::to_string(pkg.type_index(s)) + "]";
}

void show_option(const std::string &ref, const zquci::Option &opt) {
    std::string line = ref + "." + opt.name + "=";
    // Each value is quoted by itself and a space goes before all but the first, so the items of a
    // list remain separate on the line.
    for (size_t i = 0; i < opt.values.size(); ++i)
        line.append(i ? " " : "").append(zquci::quote(opt.values[i]));
    std::printf("%s\n", line.c_str());
}

void show_section(const zquci::Package &pkg, const zquci::Section &s) {
    std::string ref = section_ref(pkg, s);
    std::printf("%s=%s\n", ref.c_str(), s.type.c_str());
    for (const auto &opt : s.options) show_option(ref, opt);
}

int show(const Options &o, const char *arg) {
    zquci::Store store;
    store.confdir = o.confdir;
    store.savedir = o.savedir;
    zquci::Package pkg;
    if (!arg) {
        int rc = 0;
        // One package that fails to load does not stop the listing: its error is printed, the
        // others are still shown, and the exit status becomes 1.
        for (const auto &name : store.packages()) {
            if (store.load(name, pkg)) {
                if (!o.quiet)
                    std::fprintf(stderr, "uci: %s: %s%s\n", name.c_str(),
                                 zquci_strerror(store.error), store.detail.c_str());
                rc = 1;
                continue;
            }
            for (const auto &s : pkg.sections) show_section(pkg, s);
        }
        return rc;
    }
    zquci::Path p;
    if (int rc = zquci::parse_path(arg, p)) {
        report_code(o, rc);
        return 1;
    }
    if (store.load(p.package, pkg)) {
        if (!o.quiet)
            std::fprintf(stderr, "uci: %s%s\n", zquci_strerror(store.error), store.detail.c_str());
        return 1;
    }
    if (p.depth == 1) {
        for (const auto &s : pkg.sections) show_section(pkg, s);
        return 0;
    }
    const zquci::Section *s = store.resolve(pkg, p);
    // An option is searched for only in a section that was found and with a three-part path. A
    // null opt therefore means a missing option at depth 3 but is normal at depth 2, which is why
    // the test below checks the depth again.
    const zquci::Option *opt = s && p.depth == 3 ? s->find(p.option) : nullptr;
    if (!s || (p.depth == 3 && !opt)) {
        report_code(o, ZQUCI_ERR_NOTFOUND);
        return 1;
    }
    if (opt)
        show_option(section_ref(pkg, *s), *opt);
    else
        show_section(pkg, *s);
    return 0;
}

struct CtxFree {
    void operator()(zquci_context *c) const { zquci_free_context(c); }
};

}  // namespace

int main(int argc, char **argv) {
    Options o;
    // The root replaces both default directories before the arguments are read, so -c and -P still
    // override it. An empty variable counts as unset.
    if (const char *root = std::getenv("ZQMAP_ROOT"); root && *root) {
        // Inside a device root the command edits that root's packages.
        o.confdir = std::string(root) + "/etc/config";
        o.savedir = std::string(root) + "/tmp/.uci";
    }
    int i = 1;
    // Options must come before the command, as the first argument without a leading dash ends the
    // loop.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string_view f = argv[i];
        // A directory option needs a following argument. When -c or -P comes last, the test fails
        // and control falls through to the usage text.
        if ((f == "-c" || f == "-P") && i + 1 < argc) {
            (f == "-c" ? o.confdir : o.savedir) = argv[++i];
        } else if (f == "-q") {
            o.quiet = true;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    std::string_view cmd = argv[i++];
    const char *arg = i < argc ? argv[i++] : nullptr;
    // A command takes at most one argument, so a value with spaces must arrive as a single argv
    // entry; anything left over is a usage error.
    if (i < argc) return usage();

    std::unique_ptr<zquci_context, CtxFree> ctx(zquci_alloc_context());
    if (!ctx || zquci_set_confdir(ctx.get(), o.confdir.c_str()) ||
        zquci_set_savedir(ctx.get(), o.savedir.c_str())) {
        // The context may be null here and cannot be asked for its error, so a fixed code is
        // reported for all three failures.
        report_code(o, ZQUCI_ERR_MEM);
        return 1;
    }

    // Show and commit come before the check for a missing argument because both accept none and
    // then work on every package concerned.
    if (cmd == "show") return show(o, arg);
    if (cmd == "commit") {
        if (zquci_commit(ctx.get(), arg)) {
            report(o, ctx.get());
            return 1;
        }
        return 0;
    }
    if (!arg) return usage();

    if (cmd == "get") {
        auto ptr = std::make_unique<zquci_ptr>();
        if (zquci_lookup(ctx.get(), ptr.get(), arg)) {
            report(o, ctx.get());
            return 1;
        }
        // A successful lookup only says that the package was loaded. A path that was found but has
        // no section names a whole package, which has no value to print, so it is an invalid
        // argument; a path not found is reported as such.
        if (!ptr->found || !ptr->section[0]) {
            report_code(o, ptr->found ? ZQUCI_ERR_INVAL : ZQUCI_ERR_NOTFOUND);
            return 1;
        }
        // The record has 1024 bytes with the terminator, so a length of 1023 is complete and 1024
        // or more means the text was cut.
        if (ptr->value_len < sizeof ptr->value) {
            std::printf("%s\n", ptr->value);
            return 0;
        }
        // A value too long for the lookup record: print it whole from the store.
        zquci::Store store;
        store.confdir = o.confdir;
        store.savedir = o.savedir;
        zquci::Package pkg;
        zquci::Path p;
        if (zquci::parse_path(arg, p) || store.load(p.package, pkg)) return 1;
        const zquci::Section *s = store.resolve(pkg, p);
        const zquci::Option *opt = s ? s->find(p.option) : nullptr;
        if (!opt) return 1;
        // Values are joined by a space and printed raw, in the form the lookup record uses; show
        // is the command that quotes them.
        for (size_t k = 0; k < opt->values.size(); ++k)
            std::printf("%s%s", k ? " " : "", opt->values[k].c_str());
        std::printf("\n");
        return 0;
    }

    int rc;
    if (cmd == "delete") {
        rc = zquci_delete(ctx.get(), arg);
    } else if (cmd == "set" || cmd == "add_list") {
        // The first equals sign divides path from value, so later ones belong to the value:
        // net.lan.opts=a=b sets net.lan.opts to a=b. An empty value after the sign is passed on as
        // an empty string.
        const char *eq = std::strchr(arg, '=');
        if (!eq) {
            report_code(o, ZQUCI_ERR_INVAL);
            return 1;
        }
        std::string path(arg, eq);
        rc = cmd == "set" ? zquci_set(ctx.get(), path.c_str(), eq + 1)
                          : zquci_add_list(ctx.get(), path.c_str(), eq + 1);
    } else {
        return usage();
    }
    // Delete, set and add_list share this exit, since each leaves its error in the context.
    if (rc) {
        report(o, ctx.get());
        return 1;
    }
    return 0;
}
