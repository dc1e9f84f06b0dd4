// Must not compile: a log line made inside a lambda would name "operator()" instead of the
// function it belongs to (tests/CMakeLists.txt, log.lambda_line_refused). The lambda logs with
// MAP_LOG_AT and the name of the function it belongs to.
#include "core/map_log.h"

int logs_in_a_lambda() {
    auto fails = [] { MAP_LOG(MAP_TRACE_CORE, 1, "inside\n"); };
    fails();
    return 0;
}
