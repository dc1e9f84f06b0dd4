/* The libuci interface: packages of named or anonymous sections holding options, looked
 * up with package.section.option paths, changed, staged and committed. Written for the
 * bench from the library's documented behaviour; on a router the real libuci takes its
 * place. One difference: the bench stages each change in the save directory as it is made,
 * where libuci keeps it in memory until uci_save or uci_commit. */
#ifndef ZQ_UCI_H
#define ZQ_UCI_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UCI_CONFDIR "/etc/config"
#define UCI_SAVEDIR "/tmp/.uci"

enum {
    UCI_OK = 0,
    UCI_ERR_MEM,
    UCI_ERR_INVAL,
    UCI_ERR_NOTFOUND,
    UCI_ERR_IO,
    UCI_ERR_PARSE,
    UCI_ERR_DUPLICATE,
    UCI_ERR_UNKNOWN,
    UCI_ERR_LAST
};

enum uci_type {
    UCI_TYPE_UNSPEC = 0,
    UCI_TYPE_DELTA = 1,
    UCI_TYPE_PACKAGE = 2,
    UCI_TYPE_SECTION = 3,
    UCI_TYPE_OPTION = 4,
    UCI_TYPE_PATH = 5,
    UCI_TYPE_BACKEND = 6,
    UCI_TYPE_ITEM = 7,
    UCI_TYPE_HOOK = 8,
};

enum uci_option_type {
    UCI_TYPE_STRING = 0,
    UCI_TYPE_LIST = 1,
};

enum uci_flags {
    UCI_FLAG_STRICT = (1 << 0),
    UCI_FLAG_PERROR = (1 << 1),
    UCI_FLAG_EXPORT_NAME = (1 << 2),
    UCI_FLAG_SAVED_DELTA = (1 << 3),
};

struct uci_list {
    struct uci_list *next;
    struct uci_list *prev;
};

struct uci_element {
    struct uci_list list;
    enum uci_type type;
    char *name;
};

struct uci_store_state;

struct uci_context {
    struct uci_list root; /* the loaded packages */
    enum uci_flags flags;
    char *confdir;
    char *savedir;
    int err;
    const char *func;
    struct uci_store_state *state; /* the bench store's own records */
};

struct uci_package {
    struct uci_element e;
    struct uci_list sections;
    struct uci_context *ctx;
    bool has_delta;
    char *path;
    int n_section;
};

struct uci_section {
    struct uci_element e;
    struct uci_list options;
    struct uci_package *package;
    bool anonymous;
    char *type;
};

struct uci_option {
    struct uci_element e;
    struct uci_section *section;
    enum uci_option_type type;
    union {
        struct uci_list list; /* of uci_element items, each name a value */
        char *string;
    } v;
};

enum uci_lookup_flags {
    UCI_LOOKUP_DONE = (1 << 0),
    UCI_LOOKUP_COMPLETE = (1 << 1),
    UCI_LOOKUP_EXTENDED = (1 << 2),
};

struct uci_ptr {
    enum uci_type target;
    int flags; /* enum uci_lookup_flags */
    struct uci_package *p;
    struct uci_section *s;
    struct uci_option *o;
    struct uci_element *last;
    const char *package;
    const char *section;
    const char *option;
    const char *value;
};

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);
int uci_set_confdir(struct uci_context *ctx, const char *dir);
int uci_set_savedir(struct uci_context *ctx, const char *dir);

int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
int uci_unload(struct uci_context *ctx, struct uci_package *p);

/* Splits str (edited in place) into package[.section[.option]][=value] and looks it up,
 * loading the package when needed; extended allows sections as @type[index]. UCI_OK with
 * UCI_LOOKUP_COMPLETE when the whole path exists; a missing package is UCI_ERR_NOTFOUND.
 * A null str looks up the package, section and option already in ptr. */
int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, char *str, bool extended);
/* Sets ptr->value as the option's value, or as the type of a section (made when absent). */
int uci_set(struct uci_context *ctx, struct uci_ptr *ptr);
int uci_add_list(struct uci_context *ctx, struct uci_ptr *ptr);
int uci_delete(struct uci_context *ctx, struct uci_ptr *ptr);
int uci_save(struct uci_context *ctx, struct uci_package *p);
/* Writes the package with its changes into its file; *p stays the loaded package. */
int uci_commit(struct uci_context *ctx, struct uci_package **p, bool overwrite);

/* "<str>: <error>" on stderr for the context's last error. */
void uci_perror(struct uci_context *ctx, const char *str);
/* The same text into a new string (free it with free()). */
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *str);

#define uci_list_to_element(ptr) ((struct uci_element *)(void *)(ptr))
#define uci_foreach_element(_list, _ptr)                                                        \
    for (_ptr = uci_list_to_element((_list)->next); &_ptr->list != (_list);                    \
         _ptr = uci_list_to_element(_ptr->list.next))
#define uci_to_package(ptr) ((struct uci_package *)(void *)(ptr))
#define uci_to_section(ptr) ((struct uci_section *)(void *)(ptr))
#define uci_to_option(ptr) ((struct uci_option *)(void *)(ptr))

#ifdef __cplusplus
}
#endif

#endif
