// The libuci calls over the store: a loaded package is the store's model laid out as
// libuci's element lists, rebuilt after every change so pointers a lookup gave stay
// valid for the package and are renewed in the uci_ptr that made the change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "uci.h"
#include "uci_store.h"

namespace {

// Owns one loaded package twice over: the store's model and the C structures built from it. The
// structures point at each other and into texts, so they live in deques, where appending does not
// move existing elements. The tree must stay at one address too, because pkg is linked into the
// context's root list.
struct PackageTree {
    uci_package pkg{};
    zquci::Package model;
    std::string name, path;
    std::deque<uci_section> sections;
    std::deque<uci_option> options;
    std::deque<uci_element> items;
    std::deque<std::string> texts;  // names, types and values, never moved

    // Copies the string and returns a writable pointer for the char * fields of the C structures.
    // The copy belongs to the tree, so callers must not free it.
    char *text(const std::string &s) { return texts.emplace_back(s).data(); }
};

}  // namespace

struct uci_store_state {
    zquci::Store store;
    // Held by pointer so that growth of the vector leaves each tree, and the uci_package inside
    // it, where callers expect it.
    std::vector<std::unique_ptr<PackageTree>> packages;
};

namespace {

// Lists are circular: an empty head points at itself, which is the end condition
// uci_foreach_element tests for. A zeroed head would make that loop follow a null pointer.
void list_init(uci_list *l) { l->next = l->prev = l; }

// The node before the head is the tail, so appending needs no walk and keeps the order of the
// model.
void list_add_tail(uci_list *head, uci_list *n) {
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}

void list_del(uci_list *n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    list_init(n);
}

// Records the code and returns it, so callers can write it as one return statement; with a null
// context the code is just returned.
int fail(uci_context *ctx, int code) {
    if (ctx) ctx->err = code;
    return code;
}

template <typename F>
int guarded(uci_context *ctx, F &&f) {
    // Runs the body of a public call. The old error is cleared first, the result becomes the
    // context's error, and exceptions are turned into codes because they must not cross into C
    // callers.
    if (!ctx) return UCI_ERR_INVAL;
    ctx->err = UCI_OK;
    try {
        return fail(ctx, f());
    } catch (const std::bad_alloc &) {
        return fail(ctx, UCI_ERR_MEM);
    } catch (...) {
        return fail(ctx, UCI_ERR_UNKNOWN);
    }
}

void build(uci_context *ctx, PackageTree &t) {
    // Earlier pointers to sections, options and list items of this package end here. The address
    // of pkg and its link in the root list are untouched, so a uci_package pointer survives a
    // rebuild.
    t.sections.clear();
    t.options.clear();
    t.items.clear();
    // Texts are kept for the context's life: a uci_ptr's section may point at one.
    t.pkg.e.type = UCI_TYPE_PACKAGE;
    t.pkg.e.name = t.name.data();
    t.pkg.ctx = ctx;
    t.pkg.path = t.path.data();
    t.pkg.has_delta = false;
    t.pkg.n_section = static_cast<int>(t.model.sections.size());
    list_init(&t.pkg.sections);
    for (const zquci::Section &ms : t.model.sections) {
        uci_section &s = t.sections.emplace_back();
        s.e.type = UCI_TYPE_SECTION;
        s.e.name = t.text(ms.name);
        s.type = t.text(ms.type);
        s.anonymous = ms.anonymous;
        s.package = &t.pkg;
        list_init(&s.options);
        list_add_tail(&t.pkg.sections, &s.e.list);
        for (const zquci::Option &mo : ms.options) {
            uci_option &o = t.options.emplace_back();
            o.e.type = UCI_TYPE_OPTION;
            o.e.name = t.text(mo.name);
            o.section = &s;
            // The type tells which union member is in use: a list gets one element per value, with
            // the value stored as the element's name, while a plain option gets a string.
            if (mo.is_list) {
                o.type = UCI_TYPE_LIST;
                list_init(&o.v.list);
                for (const std::string &v : mo.values) {
                    uci_element &item = t.items.emplace_back();
                    item.type = UCI_TYPE_ITEM;
                    item.name = t.text(v);
                    list_add_tail(&o.v.list, &item.list);
                }
            } else {
                o.type = UCI_TYPE_STRING;
                // An option without values becomes an empty string, so v.string is not null for a
                // plain option.
                o.v.string = t.text(mo.values.empty() ? std::string() : mo.values.front());
            }
            list_add_tail(&s.options, &o.e.list);
        }
    }
}

PackageTree *loaded(uci_context *ctx, std::string_view name) {
    for (auto &t : ctx->state->packages)
        if (t->name == name) return t.get();
    return nullptr;
}

PackageTree *tree_of(uci_context *ctx, const uci_package *p) {
    // Compares addresses without reading through p, so a pointer from another context, or null,
    // simply gives no match.
    for (auto &t : ctx->state->packages)
        if (&t->pkg == p) return t.get();
    return nullptr;
}

// Reads the package (committed plus staged) into its tree, loading it the first time.
int load(uci_context *ctx, const std::string &name, PackageTree **out) {
    zquci::Package model;
    // The model is read into a local first, so a failed load leaves an existing tree as it was.
    // The store's code is passed on as it is; UCI_ERR_ and ZQUCI_ERR_ names have equal numbers
    // from 0 to 7.
    if (int rc = ctx->state->store.load(name, model)) return rc;
    PackageTree *t = loaded(ctx, name);
    if (!t) {
        auto fresh = std::make_unique<PackageTree>();
        fresh->name = name;
        fresh->path = ctx->state->store.confdir + "/" + name;
        t = fresh.get();
        ctx->state->packages.push_back(std::move(fresh));
        // The link is made only when the tree is new; a second insertion of the same node would
        // corrupt the circular list.
        list_add_tail(&ctx->root, &t->pkg.e.list);
    }
    t->model = std::move(model);
    build(ctx, *t);
    if (out) *out = t;
    return UCI_OK;
}

uci_section *section_named(PackageTree &t, std::string_view name) {
    for (uci_section &s : t.sections)
        if (name == s.e.name) return &s;
    return nullptr;
}

uci_option *option_named(uci_section *s, std::string_view name) {
    uci_element *e;
    // The cast back to uci_option works because the element is the first member of the option,
    // just as the list node is the first member of the element.
    uci_foreach_element(&s->options, e) if (name == e->name) return uci_to_option(e);
    return nullptr;
}

// The path that ptr names, for the store.
int path_of(const uci_ptr *ptr, zquci::Path &out) {
    // Joins the parts with dots and lets the store's parser check them, so net, lan and mtu become
    // net.lan.mtu. An option without a section is refused, since it would otherwise read as a
    // section name.
    if (!ptr->package) return UCI_ERR_INVAL;
    std::string text = ptr->package;
    if (ptr->section) text += std::string(".") + ptr->section;
    if (ptr->option) {
        if (!ptr->section) return UCI_ERR_INVAL;
        text += std::string(".") + ptr->option;
    }
    return zquci::parse_path(text, out);
}

// Finds what ptr names in t, filling p, s, o, last and the flags.
void resolve(uci_context *ctx, PackageTree &t, const zquci::Path &path, uci_ptr *ptr) {
    // Starts at the package and moves last and target down level by level. When net.lan exists but
    // has no mtu, looking up net.lan.mtu leaves s set, o null, last at the section, target at
    // option and the complete flag clear; the call itself still succeeds.
    ptr->p = &t.pkg;
    ptr->s = nullptr;
    ptr->o = nullptr;
    ptr->last = &t.pkg.e;
    ptr->target = UCI_TYPE_PACKAGE;
    ptr->flags |= UCI_LOOKUP_DONE;
    ptr->flags &= ~UCI_LOOKUP_COMPLETE;
    if (path.depth == 1) {
        ptr->flags |= UCI_LOOKUP_COMPLETE;
        return;
    }
    ptr->target = UCI_TYPE_SECTION;
    // The store resolves the path in its model, including the @type[index] form, and the result is
    // carried over to the C structures by name.
    const zquci::Section *ms = ctx->state->store.resolve(t.model, path);
    if (!ms) return;
    ptr->s = section_named(t, ms->name);
    if (!ptr->s) return;
    // The section text now points at the resolved name kept in the tree, so a later call that uses
    // ptr no longer depends on the index form.
    ptr->section = ptr->s->e.name;
    ptr->last = &ptr->s->e;
    if (path.depth == 2) {
        ptr->flags |= UCI_LOOKUP_COMPLETE;
        return;
    }
    ptr->target = UCI_TYPE_OPTION;
    ptr->o = option_named(ptr->s, path.option);
    if (!ptr->o) return;
    ptr->last = &ptr->o->e;
    ptr->flags |= UCI_LOOKUP_COMPLETE;
}

// After a change: the package read again, ptr pointing into the new tree.
int refresh(uci_context *ctx, const zquci::Path &path, uci_ptr *ptr) {
    PackageTree *t = nullptr;
    // If the package cannot be read again, ptr is left as it was, even though the store has
    // already made the change.
    if (int rc = load(ctx, path.package, &t)) return rc;
    zquci::Path by_name = path;
    if (ptr->s && path.at_form) {
        by_name.at_form = false;
        by_name.section = ptr->s->e.name;
    }
    // After a delete the path no longer resolves, so s or o comes back null and the complete flag
    // is clear, while the call returns UCI_OK.
    resolve(ctx, *t, by_name, ptr);
    return UCI_OK;
}

// A change through the store, then the tree renewed.
template <typename Op>
int change(uci_context *ctx, uci_ptr *ptr, Op op) {
    // Common path of set, add_list and delete: build the path from ptr, apply the operation to the
    // store, then read the package again and point ptr into the new tree.
    if (!ptr) return fail(ctx, UCI_ERR_INVAL);
    return guarded(ctx, [&]() -> int {
        zquci::Path path;
        // A path that names just a package is refused, so these calls cannot change or delete a
        // whole package.
        if (path_of(ptr, path) != UCI_OK || path.depth < 2) return UCI_ERR_INVAL;
        // A section found by the lookup is named, whatever form the path had.
        if (ptr->s) {
            path.at_form = false;
            // The name is copied into path before the store changes anything, because the rebuild
            // discards the section that ptr->s points at. It also pins the target: after a delete,
            // @rule[1] could mean another section.
            path.section = ptr->s->e.name;
        }
        // When the operation fails, the tree is not rebuilt and the pointers in ptr remain usable.
        if (int rc = op(ctx->state->store, path)) return rc;
        return refresh(ctx, path, ptr);
    });
}

// Indexed by the error code, so the order must follow the UCI_ERR_ enum; its eight texts match
// UCI_ERR_LAST, which is 8.
const char *const kErrors[] = {"Success",     "Out of memory", "Invalid argument", "Entry not found",
                               "I/O error",   "Parse error",   "Duplicate entry",  "Unknown error"};

std::string error_text(uci_context *ctx, const char *str) {
    // A null context reads as an invalid argument, the code that guarded returns for it. Codes
    // outside the table become unknown errors before the lookup.
    int err = ctx ? ctx->err : UCI_ERR_INVAL;
    if (err < 0 || err >= UCI_ERR_LAST) err = UCI_ERR_UNKNOWN;
    std::string out;
    if (str) out = std::string(str) + ": ";
    out += kErrors[err];
    if (ctx && err == UCI_ERR_PARSE) out += ctx->state->store.detail;
    return out;
}

}  // namespace

extern "C" {

uci_context *uci_alloc_context(void) {
    auto *ctx = new (std::nothrow) uci_context{};
    if (!ctx) return nullptr;
    ctx->state = new (std::nothrow) uci_store_state;
    if (!ctx->state) {
        delete ctx;
        return nullptr;
    }
    list_init(&ctx->root);
    ctx->state->store.confdir = UCI_CONFDIR;
    ctx->state->store.savedir = UCI_SAVEDIR;
    // These fields point into the store's strings and own nothing. An assignment to either string
    // may move its text, so the setters below refresh the pointer each time.
    ctx->confdir = ctx->state->store.confdir.data();
    ctx->savedir = ctx->state->store.savedir.data();
    return ctx;
}

void uci_free_context(uci_context *ctx) {
    if (!ctx) return;
    // The trees go with the state, so every package, section, option and text pointer obtained
    // from this context ends here.
    delete ctx->state;
    delete ctx;
}

int uci_set_confdir(uci_context *ctx, const char *dir) {
    return guarded(ctx, [&]() -> int {
        if (!dir || !*dir) return UCI_ERR_INVAL;
        // Packages already loaded keep their contents and their path text; the new directory is
        // used the next time the store reads or writes.
        ctx->state->store.confdir = dir;
        ctx->confdir = ctx->state->store.confdir.data();
        return UCI_OK;
    });
}

int uci_set_savedir(uci_context *ctx, const char *dir) {
    return guarded(ctx, [&]() -> int {
        if (!dir || !*dir) return UCI_ERR_INVAL;
        ctx->state->store.savedir = dir;
        ctx->savedir = ctx->state->store.savedir.data();
        return UCI_OK;
    });
}

int uci_load(uci_context *ctx, const char *name, uci_package **package) {
    return guarded(ctx, [&]() -> int {
        if (!name) return UCI_ERR_INVAL;
        PackageTree *t = nullptr;
        // Reads the package again even when it is already loaded, unlike a lookup. The package
        // pointer is then the same as before, but its sections and options are new.
        if (int rc = load(ctx, name, &t)) return rc;
        if (package) *package = &t->pkg;
        return UCI_OK;
    });
}

int uci_unload(uci_context *ctx, uci_package *p) {
    return guarded(ctx, [&]() -> int {
        auto &v = ctx->state->packages;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (&(*it)->pkg != p) continue;
            // The list node lives inside the tree, so it must be unlinked before erase destroys
            // it.
            list_del(&p->e.list);
            v.erase(it);
            return UCI_OK;
        }
        return UCI_ERR_INVAL;
    });
}

int uci_lookup_ptr(uci_context *ctx, uci_ptr *ptr, char *str, bool extended) {
    if (!ptr) return fail(ctx, UCI_ERR_INVAL);
    return guarded(ctx, [&]() -> int {
        if (str) {
            std::memset(ptr, 0, sizeof *ptr);
            // The value is cut off first, so dots in it are not taken for path separators:
            // net.lan.ver=1.5 gives net, lan, ver and 1.5. Package, option and value keep pointing
            // into str, which must therefore outlive the use of ptr.
            if (char *eq = std::strchr(str, '=')) {
                *eq = '\0';
                ptr->value = eq + 1;
            }
            ptr->package = str;
            if (char *dot = std::strchr(str, '.')) {
                *dot = '\0';
                ptr->section = dot + 1;
                if (char *dot2 = std::strchr(dot + 1, '.')) {
                    *dot2 = '\0';
                    ptr->option = dot2 + 1;
                }
            }
        } else {
            // The names and value given by the caller are kept; only the flags and the results of
            // an earlier lookup are cleared.
            ptr->flags = 0;
        }
        ptr->p = nullptr;
        ptr->s = nullptr;
        ptr->o = nullptr;
        ptr->last = nullptr;
        zquci::Path path;
        if (path_of(ptr, path) != UCI_OK) return UCI_ERR_INVAL;
        if (path.at_form) {
            if (!extended) return UCI_ERR_INVAL;
            ptr->flags |= UCI_LOOKUP_EXTENDED;
        }
        // A package is read once per context, as libuci does; changes made through the
        // context read it again.
        PackageTree *t = loaded(ctx, path.package);
        // A package already in the context is used as it stands, so changes made to its files by
        // others stay unseen until uci_load, a change or a commit reads it again.
        if (!t) {
            if (int rc = load(ctx, path.package, &t)) return rc;
        }
        resolve(ctx, *t, path, ptr);
        return UCI_OK;
    });
}

int uci_set(uci_context *ctx, uci_ptr *ptr) {
    return change(ctx, ptr, [&](zquci::Store &store, const zquci::Path &path) -> int {
        // For an option, ptr must come from a lookup that found the section. With two parts s may
        // be null, and the value is then the type of the section to create.
        if (!ptr->value) return UCI_ERR_INVAL;
        // An option needs its section.
        if (path.depth == 3 && !ptr->s) return UCI_ERR_INVAL;
        return store.set(path, ptr->value);
    });
}

int uci_add_list(uci_context *ctx, uci_ptr *ptr) {
    return change(ctx, ptr, [&](zquci::Store &store, const zquci::Path &path) -> int {
        // Needs a full path and a section found by an earlier lookup. Whether the option exists is
        // not checked here; that is left to the store.
        if (!ptr->value || path.depth != 3 || !ptr->s) return UCI_ERR_INVAL;
        return store.add_list(path, ptr->value);
    });
}

int uci_delete(uci_context *ctx, uci_ptr *ptr) {
    return change(ctx, ptr, [&](zquci::Store &store, const zquci::Path &path) -> int {
        // Unlike the other two changes, this needs neither a value nor a found section; without
        // one, the path goes to the store as spelled.
        return store.remove(path);
    });
}

// There is nothing left to write, so the call just confirms that p is a package loaded in this
// context.
int uci_save(uci_context *ctx, uci_package *p) {
    // Every change is staged as it is made.
    return guarded(ctx, [&]() -> int { return p && tree_of(ctx, p) ? UCI_OK : UCI_ERR_INVAL; });
}

int uci_commit(uci_context *ctx, uci_package **p, bool) {
    return guarded(ctx, [&]() -> int {
        // The unnamed last parameter has no effect. The package must belong to this context, as
        // its name is taken from the tree.
        PackageTree *t = p && *p ? tree_of(ctx, *p) : nullptr;
        if (!t) return UCI_ERR_INVAL;
        if (int rc = ctx->state->store.commit(t->name)) return rc;
        // Reading the package again rebuilds the tree, so section and option pointers taken before
        // the commit must be fetched anew.
        return load(ctx, t->name, nullptr);
    });
}

void uci_perror(uci_context *ctx, const char *str) {
    try {
        // Building the text can throw, and C callers cannot catch that; in such a case nothing is
        // printed.
        std::fprintf(stderr, "%s\n", error_text(ctx, str).c_str());
    } catch (...) {
    }
}

void uci_get_errorstr(uci_context *ctx, char **dest, const char *str) {
    // The context's error code is left alone, so asking for the text twice gives the same answer.
    // A failure to build or copy the text leaves a null pointer in dest.
    if (!dest) return;
    try {
        *dest = strdup(error_text(ctx, str).c_str());
    } catch (...) {
        *dest = nullptr;
    }
}

}  // extern "C"
