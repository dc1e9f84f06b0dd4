/*
 * Offers the C interface with no store behind it: allocation returns null, operations report
 * ZQUCI_ERR_INVAL whatever they are given, and the free and print calls do nothing. It defines the
 * same functions as zquci.cpp, so a program links one or the other.
 */
#include "zquci.h"
zquci_context *zquci_alloc_context(void) { return nullptr; }
void zquci_free_context(zquci_context *) {}
int zquci_set_confdir(zquci_context *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_set_savedir(zquci_context *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_lookup(zquci_context *, zquci_ptr *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_set(zquci_context *, const char *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_delete(zquci_context *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_add_list(zquci_context *, const char *, const char *) { return ZQUCI_ERR_INVAL; }
int zquci_commit(zquci_context *, const char *) { return ZQUCI_ERR_INVAL; }
const char *zquci_strerror(int) { return "Unknown error"; }
int zquci_last_error(const zquci_context *) { return ZQUCI_ERR_INVAL; }
void zquci_perror(const zquci_context *, const char *) {}
