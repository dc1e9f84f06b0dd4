#include "core/radio_queries.h"

namespace zq {
namespace {

int no_value(const char *) { return -1; }
int no_mac(const char *, uint8_t *) { return -1; }

const RadioQueries kNone{no_value, no_value, no_value, no_mac, no_mac};
// Constant-initialised: a table registered while the module loads finds it set.
const RadioQueries *g_queries = &kNone;

}  // namespace

const RadioQueries &radio() { return *g_queries; }

void set_radio_queries(const RadioQueries *queries) { g_queries = queries ? queries : &kNone; }

}  // namespace zq
