// Random bytes from the kernel's secure source: keys and IVs are drawn from here.
#include <cerrno>

#include <sys/random.h>

#include "zqmap/map_util.h"

// 0 when all bytes were filled, -1 otherwise (the buffer must then not be used).
int zq_random(uint8_t *buffer, int length) {
    if (length < 0 || (buffer == nullptr && length > 0)) return -1;
    size_t done = 0;
    const size_t want = static_cast<size_t>(length);
    while (done < want) {
        ssize_t got = getrandom(buffer + done, want - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}
