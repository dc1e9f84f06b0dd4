// Byte dump and the whitespace token cursor.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/guard.h"
#include "core/map_log.h"
#include "zqmap/map_util.h"

namespace {

bool is_sep(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// One cursor for the whole process, as callers rely on continuing with a null text.
char *g_token_cursor = nullptr;

}  // namespace

void hexdump(const void *data, int length, int with_text) {
    if (data == nullptr || length < 1) return;
    // Without memory for a line the dump, only a diagnostic, ends there.
    ZQ_GUARDED_VOID(MAP_TRACE_UTIL, [&] {
        const auto *bytes = static_cast<const uint8_t *>(data);
        std::string line;
        char cell[16];
        for (long long off = 0; off < length; off += 16) {
            const int n = length - off < 16 ? static_cast<int>(length - off) : 16;
            std::snprintf(cell, sizeof cell, "0x%04X:", static_cast<unsigned>(off));
            line = cell;
            for (int i = 0; i < n; ++i) {
                std::snprintf(cell, sizeof cell, " 0x%02X", bytes[off + i]);
                line += cell;
            }
            if (with_text) {
                line.append(static_cast<size_t>(16 - n) * 5, ' ');
                line += "    ";
                for (int i = 0; i < n; ++i) {
                    const uint8_t c = bytes[off + i];
                    line += (c < 32 || c >= 127) ? '.' : static_cast<char>(c);
                }
            }
            line += "\r\n";
            MAP_PRINT("%s", line.c_str());
        }
    });
}

// Skips the rest of the current token and the separators after it. At the end of the text it
// returns a pointer to the NUL, not null.
char *str_next_token(char *pos) {
    if (pos == nullptr) return nullptr;
    while (*pos != '\0' && !is_sep(*pos)) ++pos;
    while (is_sep(*pos)) ++pos;
    return pos;
}

// A non-null text restarts the shared cursor, null goes on from it. The cursor points into the
// caller's text, which must stay alive between calls. Null is returned at the end and for a token
// that does not fit.
char *str_token_cpy(char *text, char *out, int size) {
    if (text != nullptr) g_token_cursor = text;
    if (g_token_cursor == nullptr || out == nullptr || size < 1) return nullptr;
    char *p = g_token_cursor;
    while (is_sep(*p)) ++p;
    g_token_cursor = p;
    if (*p == '\0') return nullptr;
    char *start = p;
    int n = 0;
    while (*p != '\0' && !is_sep(*p)) {
        // n keeps counting after out is full, so the test below sees the token's real length. A
        // retry with null text and a larger buffer reads the same token.
        if (n < size - 1) out[n] = *p;
        ++n;
        ++p;
    }
    out[n < size - 1 ? n : size - 1] = '\0';
    if (n > size - 1) return nullptr;  // too long: the cursor stays on the token
    g_token_cursor = p;
    return start;
}
