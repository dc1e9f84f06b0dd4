// A device root's uci configuration read and written with libuci, as another process of
// the device would: <root>/etc/config, changes saved in <root>/var/state, override
// packages in <root>/var/run/uci.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <uci.h>

namespace zqtest {

class UciStore {
public:
    explicit UciStore(std::string root) : root_(std::move(root)) {}

    // An option's text (list items joined by a space), or a section's type.
    std::optional<std::string> get(const std::string &path) const {
        Ctx c = open();
        std::string copy = path;
        uci_ptr p{};
        if (!c || uci_lookup_ptr(c.get(), &p, copy.data(), true) != UCI_OK ||
            !(p.flags & uci_ptr::UCI_LOOKUP_COMPLETE))
            return std::nullopt;
        if (p.o) {
            if (p.o->type == UCI_TYPE_STRING) return std::string(p.o->v.string);
            std::string text;
            uci_element *e;
            // Appended in place: GCC 12 takes `"" + string` in a loop for an overlapping copy
            // (-Werror=restrict in the Release build).
            uci_foreach_element(&p.o->v.list, e) {
                if (!text.empty()) text += ' ';
                text += e->name;
            }
            return text;
        }
        if (p.s && !p.option) return std::string(p.s->type);
        return std::nullopt;
    }
    // Sets an option, or makes a section of type value; committed, or only saved.
    bool set(const std::string &path, const std::string &value, bool commit = true) const {
        return change(path, value, commit, uci_set);
    }
    bool add_list(const std::string &path, const std::string &value) const {
        return change(path, value, true, uci_add_list);
    }
    bool remove(const std::string &path) const {
        return change(path, "", true, [](uci_context *c, uci_ptr *p) { return uci_delete(c, p); });
    }

private:
    struct Free {
        void operator()(uci_context *c) const {
            uci_set_conf2dir(c, nullptr);  // libuci's free leaves a given one allocated
            uci_free_context(c);
        }
    };
    using Ctx = std::unique_ptr<uci_context, Free>;

    Ctx open() const {
        Ctx c(uci_alloc_context());
        if (c && (uci_set_confdir(c.get(), (root_ + "/etc/config").c_str()) != UCI_OK ||
                  uci_set_savedir(c.get(), (root_ + "/var/state").c_str()) != UCI_OK ||
                  uci_set_conf2dir(c.get(), (root_ + "/var/run/uci").c_str()) != UCI_OK))
            c.reset();
        return c;
    }
    template <typename Op>
    bool change(const std::string &path, const std::string &value, bool commit, Op op) const {
        Ctx c = open();
        std::string copy = path;
        uci_ptr p{};
        if (!c || uci_lookup_ptr(c.get(), &p, copy.data(), true) != UCI_OK) return false;
        p.value = value.c_str();
        if (op(c.get(), &p) != UCI_OK) return false;
        return commit ? uci_commit(c.get(), &p.p, false) == UCI_OK : uci_save(c.get(), p.p) == UCI_OK;
    }
    std::string root_;
};

}  // namespace zqtest
