// The RSA helpers' setting and their seam for tests.
#pragma once

namespace zq {

// The device's fallback RSA-1024 pair, used when key generation fails: three lines of
// upper-case hexadecimal text (n in 256 digits, e "010001", d in 256 digits), mode 0600.
inline constexpr const char *kRsaFallbackPath = "/etc/zqmap/zqvdmp_rsa.key";

// Tests: makes every key generation fail until called with false.
void rsa_set_keygen_fails(bool fails);

}  // namespace zq
