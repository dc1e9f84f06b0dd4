/* A uci store: packages in the uci file format under a configuration directory,
 * staged changes under a save directory. The module reaches uci only through this. */
#ifndef ZQUCI_H
#define ZQUCI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ZQUCI_OK = 0,
    ZQUCI_ERR_MEM,
    ZQUCI_ERR_INVAL,
    ZQUCI_ERR_NOTFOUND,
    ZQUCI_ERR_IO,
    ZQUCI_ERR_PARSE,
    ZQUCI_ERR_DUPLICATE,
    ZQUCI_ERR_UNKNOWN,
};

typedef struct zquci_context zquci_context;

/* Result of a lookup of package[.section[.option]] in the extended syntax
 * (sections may be named or given as @type[index], index negative from the end). */
typedef struct zquci_ptr {
    char package[64];
    char section[64];      /* the section's real name after resolving @type[index] */
    char option[64];
    char section_type[64];
    int found;             /* the whole path exists */
    int is_list;
    char value[1024];      /* option value; list items joined by a space; for a
                              package.section path the section type */
    size_t value_len;      /* length of the whole value; more than 1023 means value is cut */
} zquci_ptr;

zquci_context *zquci_alloc_context(void);
void zquci_free_context(zquci_context *ctx);
int zquci_set_confdir(zquci_context *ctx, const char *dir);
int zquci_set_savedir(zquci_context *ctx, const char *dir);

/* ZQUCI_OK when the path could be parsed and its package loaded; ptr->found tells
 * whether the whole path exists. A missing package is ZQUCI_ERR_NOTFOUND, a bad
 * package file ZQUCI_ERR_PARSE. Lookups see committed plus staged values. */
int zquci_lookup(zquci_context *ctx, zquci_ptr *ptr, const char *path);
/* Stage value for package.section.option, or create a section when only
 * package.section is given (value = section type). Changes are staged in the save
 * directory at once; the section must exist for an option (ZQUCI_ERR_NOTFOUND). */
int zquci_set(zquci_context *ctx, const char *path, const char *value);
int zquci_delete(zquci_context *ctx, const char *path);
int zquci_add_list(zquci_context *ctx, const char *path, const char *value);
/* Write the package's staged changes into its file (temporary file, then rename);
 * a null package commits every package with staged changes. */
int zquci_commit(zquci_context *ctx, const char *package);

/* The last error of ctx as text; uci_perror-like print to stderr as "uci: <prefix>: <text>"
 * ("uci: <text>" without a prefix); a parse error adds where it was found. */
const char *zquci_strerror(int code);
int zquci_last_error(const zquci_context *ctx);
void zquci_perror(const zquci_context *ctx, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
