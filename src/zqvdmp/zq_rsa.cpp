// RSA key components, chunked PKCS#1 v1.5 encryption and decryption, key generation
// with the device's fallback pair.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "core/file_read.h"
#include "core/guard.h"
#include "core/ossl_ptr.h"
#include "core/sysroot.h"
#include "zqmap/map_util.h"
#include "zqvdmp/zq_rsa_internal.h"
#include "zqvdmp/zqvdmp_internal.h"

namespace {

// When set, zq_rsa_gen_keys skips the generator and goes straight to the fallback path.
bool g_keygen_fails = false;

using zq::Bn;
using zq::Pkey;
using zq::PkeyCtx;

// The RSA object of the key set: n and e, and d when the set has one.
int zq_rsa_init_key(const zq_rsa_key_bin_t *n, const zq_rsa_key_bin_t *e, const zq_rsa_key_bin_t *d, Pkey &out) {
    // The private exponent gets a number from BN_secure_new, which uses OpenSSL's secure heap
    // where one is set up.
    Bn bn_n(BN_new()), bn_e(BN_new()), bn_d(BN_secure_new());
    if (!bn_n || !bn_e || !bn_d) {
        ZQV_LOG(1, "failed to create bn.");
        return -1;
    }
    auto load = [](const zq_rsa_key_bin_t *b, BIGNUM *bn) {
        // The bytes are read as a big-endian number, so 01 00 01 becomes 65537. A component
        // without data becomes zero.
        if (b->data && b->len) return BN_bin2bn(b->data, static_cast<int>(b->len), bn) != nullptr;
        BN_zero(bn);
        return true;
    };
    if (!load(n, bn_n.get()) || !load(e, bn_e.get()) || !load(d, bn_d.get())) return -1;
    zq::ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return -1;
    // Decides both whether d is handed over and which kind of key is built. A set with just n and
    // e gives a public key, which is enough to encrypt.
    const bool has_d = d->data && d->len;
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) ||
        (has_d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get())))
        return -1;
    zq::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) return -1;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *pkey = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, has_d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return -1;
    // The caller's holder takes the key over here, and the failure returns above leave it as it
    // was.
    out.reset(pkey);
    return 0;
}

int zq_rsa_public_encrypt(EVP_PKEY *key, const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t outsize,
                          uint32_t *outlen) {
    // k is the modulus size in bytes, and each output block has that size. PKCS#1 v1.5 padding
    // takes at least 11 bytes of it, so a key must be larger than that to carry data.
    const int k = EVP_PKEY_get_size(key);
    if (k <= 11) return -1;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return -1;
    // With a 1024-bit key k is 128 and a chunk holds up to 117 bytes. An input of 200 bytes goes
    // out as chunks of 117 and 83, giving 256 bytes. Empty input skips the loop and succeeds with
    // length 0.
    const uint32_t chunk_max = static_cast<uint32_t>(k - 11);
    uint32_t done = 0, pos = 0;
    while (done < inlen) {
        const uint32_t chunk = inlen - done < chunk_max ? inlen - done : chunk_max;
        // Checked before each block, since each one writes k bytes. The first comparison keeps the
        // subtraction from wrapping, and subtracting avoids a sum that could overflow.
        if (outsize < pos || outsize - pos < static_cast<uint32_t>(k)) {
            ZQV_LOG(1, "no enough out buf: %p + %d > %p + %d.", static_cast<void *>(out + pos), k,
                    static_cast<void *>(out), static_cast<int>(outsize));
            return -1;
        }
        size_t got = static_cast<size_t>(k);
        if (EVP_PKEY_encrypt(ctx.get(), out + pos, &got, in + done, chunk) <= 0) {
            ZQV_LOG(1, "RSA_public_encrypt failed.");
            return -1;
        }
        done += chunk;
        pos += static_cast<uint32_t>(k);
    }
    *outlen = pos;
    return 0;
}

int zq_rsa_private_decrypt(EVP_PKEY *key, const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t outsize,
                           uint32_t *outlen) {
    const int k = EVP_PKEY_get_size(key);
    // The input must be whole blocks: with k = 128, 256 bytes are accepted and 200 are refused.
    // Zero bytes pass and give an empty result.
    if (k <= 11 || inlen % static_cast<uint32_t>(k) != 0) return -1;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return -1;
    // Where the library would hand back a made-up plaintext for a bad block, ask it to
    // refuse instead; on a library that always refuses this setting is ignored.
    unsigned int implicit = 0;
    OSSL_PARAM p[2] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicit), OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(ctx.get(), p);

    // Each block is decrypted here first, as the library may ask for k bytes of output space while
    // the caller's buffer is checked only for the k - 11 a plaintext can fill.
    zq::HeapBytes scratch(static_cast<size_t>(k));
    if (!scratch) {
        ZQV_LOG(1, "malloc fail.");
        return -1;
    }
    const uint32_t room = static_cast<uint32_t>(k - 11);
    uint32_t pos = 0;
    int rc = 0;
    for (uint32_t done = 0; done < inlen; done += static_cast<uint32_t>(k)) {
        // Room for a full plaintext is asked for before each block, however short the block turns
        // out. With k = 128 even a 10-byte message needs an output of at least 117 bytes.
        if (outsize < pos || outsize - pos < room) {
            ZQV_LOG(1, "no enough out buf: %p + %d > %p + %d.", static_cast<void *>(out + pos), static_cast<int>(room),
                    static_cast<void *>(out), static_cast<int>(outsize));
            rc = -1;
            break;
        }
        // Set anew for each block, because the call replaces the buffer size with the length of
        // the plaintext.
        size_t got = scratch.size();
        if (EVP_PKEY_decrypt(ctx.get(), scratch.data(), &got, in + done, static_cast<size_t>(k)) <= 0 ||
            got > outsize - pos) {
            ZQV_LOG(1, "RSA_private_decrypt failed.");
            rc = -1;
            break;
        }
        std::memcpy(out + pos, scratch.data(), got);
        pos += static_cast<uint32_t>(got);
        // At least one byte must stay free behind the plaintext: 117 bytes fit an output of 118
        // but not one of 117.
        if (pos >= outsize) {
            ZQV_LOG(1, "no enough out buf: %p >= %p + %d.", static_cast<void *>(out + pos), static_cast<void *>(out),
                    static_cast<int>(outsize));
            rc = -1;
            break;
        }
    }
    // The loop leaves by break and not by return so that the plaintext in the scratch buffer is
    // wiped on failure too. The caller's length is written only on success.
    OPENSSL_cleanse(scratch.data(), scratch.size());
    if (rc == 0) *outlen = pos;
    return rc;
}

int bin_from_bn(const BIGNUM *bn, zq_rsa_key_bin_t *bin, int cap) {
    // bin->data must already point to cap bytes. The size is tested first because BN_bn2bin writes
    // without a bound. It drops leading zeros, so len can be below cap: 65537 takes 3 bytes.
    if (BN_num_bytes(bn) > cap) return -1;
    bin->len = static_cast<uint32_t>(BN_bn2bin(bn, bin->data));
    return 0;
}

bool upper_hex(const std::string &s, size_t want) {
    // The length must match exactly, and lower-case digits are refused.
    if (s.size() != want) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The device's fallback pair: three upper-case hex lines n, e, d in a file only its
// owner may read, through the module's one reader (never a link, a FIFO or a large file).
int load_fallback(zq_rsa_keys_t *keys) try {
    // Two 256-digit lines, "010001" and their line ends.
    constexpr size_t kKeyFileMax = 1024;
    struct stat st {};
    std::string text;
    zq::ReadOptions opt;
    opt.st = &st;
    const zq::FileRead r = zq::read_file(zq::kRsaFallbackPath, kKeyFileMax, &text, ZQ_READ_SITE(MAP_TRACE_VENDOR), opt);
    if (r == zq::FileRead::missing) {
        ZQV_LOG(1, "no fallback rsa key pair.");
        return -1;
    }
    // The mask covers all group and other bits: modes 0600 and 0400 pass, 0640 is refused.
    if (r != zq::FileRead::ok || (st.st_mode & 077) != 0) {
        // The text may already hold the private exponent, so it is wiped on refusal as well.
        OPENSSL_cleanse(text.data(), text.size());
        ZQV_LOG(1, "fallback rsa key file must be a regular file of mode 0600.");
        return -1;
    }
    // Its first three lines, as getline gives them.
    std::string lines[3];
    std::string_view rest = text;
    for (std::string &line : lines) {
        // Without a line end the rest of the text is the line, so the last one needs none. Lines
        // that are absent come out empty and fail the check below.
        const size_t nl = rest.find('\n');
        line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    OPENSSL_cleanse(text.data(), text.size());
    const std::string &n = lines[0], &e = lines[1];
    std::string &d = lines[2];
    int rc = -1;
    // 256 digits are 128 bytes, and a first digit of 8 or above means the top bit is set, so the
    // modulus has exactly 1024 bits. The letters A to F sort after '8' and pass too.
    if (upper_hex(n, 256) && e == "010001" && upper_hex(d, 256) && n[0] >= '8')
        rc = zq_rsa_set_str_keys(keys, n.c_str(), e.c_str(), d.c_str());
    else
        ZQV_LOG(1, "fallback rsa key file is malformed.");
    // The private line is a separate copy, so wiping the file text did not cover it.
    OPENSSL_cleanse(d.data(), d.size());
    return rc;
} catch (...) {
    // The string work above can throw, for example when memory runs out. That ends here as an
    // ordinary -1.
    ZQ_LOG_CAUGHT(MAP_TRACE_VENDOR);
    return -1;
}

}  // namespace

namespace zq {
void rsa_set_keygen_fails(bool fails) { g_keygen_fails = fails; }
}  // namespace zq

void zq_rsa_key_bin_free(zq_rsa_key_bin_t *bin) {
    if (!bin || !bin->data) return;
    // Wiped before it is freed, since the buffer may hold the private exponent. The data must come
    // from malloc. Clearing the pointer makes a second call do nothing.
    OPENSSL_cleanse(bin->data, bin->len);
    std::free(bin->data);
    bin->data = nullptr;
    bin->len = 0;
}

int zq_rsa_key_bin_new(const uint8_t *src, uint32_t size, zq_rsa_key_bin_t *bin) {
    if (!src || !bin || size == 0) return -1;
    // Any earlier pointer in bin is overwritten without being freed, so bin must hold no buffer on
    // entry. The same goes for zq_rsa_key_str_to_bin.
    bin->data = static_cast<uint8_t *>(std::malloc(size));
    if (!bin->data) {
        ZQV_LOG(1, "malloc for bin fail.");
        return -1;
    }
    std::memcpy(bin->data, src, size);
    bin->len = size;
    return 0;
}

int zq_rsa_key_bin_to_str(const zq_rsa_key_bin_t *bin, char *out, int size) {
    if (!bin || !out) {
        ZQV_LOG(1, "invalid param.");
        return -1;
    }
    // The text needs two digits per byte and a terminator, so 128 bytes need a size of at least
    // 257. The length limit keeps the doubled value within an int, and the comparison itself is
    // done in 64 bits.
    if (!bin->data || bin->len == 0 || bin->len > 0x3FFFFFFF || 2LL * bin->len >= size) return -1;
    return bytes2HexStr(bin->data, static_cast<int>(bin->len), out, size);
}

int zq_rsa_key_str_to_bin(const char *text, zq_rsa_key_bin_t *bin) {
    if (!text || !bin) {
        ZQV_LOG(1, "invalid param.");
        return -1;
    }
    const size_t len = std::strlen(text);
    // Two digits make one byte, so "010001" becomes the 3 bytes 01 00 01, and an odd count cannot
    // be split.
    if (len % 2 != 0) {
        ZQV_LOG(1, "str len must be even.");
        return -1;
    }
    if (len == 0 || len / 2 > 0x7FFFFFFF) {
        ZQV_LOG(1, "str 2 byte fail.");
        return -1;
    }
    bin->data = static_cast<uint8_t *>(std::malloc(len / 2));
    if (!bin->data) {
        ZQV_LOG(1, "malloc for bin fail.");
        return -1;
    }
    // Set before the conversion, so that the free on the failure path wipes the whole buffer,
    // including digits already converted.
    bin->len = static_cast<uint32_t>(len / 2);
    if (hexStr2Bytes(text, bin->data, static_cast<int>(len / 2)) != 0) {
        ZQV_LOG(1, "str 2 byte fail.");
        zq_rsa_key_bin_free(bin);
        return -1;
    }
    return 0;
}

void zq_rsa_free_keys(zq_rsa_keys_t *keys) {
    if (!keys) return;
    zq_rsa_key_bin_free(&keys->n);
    zq_rsa_key_bin_free(&keys->e);
    zq_rsa_key_bin_free(&keys->d);
}

int zq_rsa_set_str_keys(zq_rsa_keys_t *keys, const char *n, const char *e, const char *d) {
    if (!keys) return -1;
    // Frees whatever the set holds, so the set must be zeroed or properly filled before the call.
    zq_rsa_free_keys(keys);
    const char *texts[3] = {n, e, d};
    zq_rsa_key_bin_t *bins[3] = {&keys->n, &keys->e, &keys->d};
    for (int i = 0; i < 3; ++i) {
        // A null text leaves its component empty, so a public key can be set with d null. One bad
        // text frees the components already converted, and the set is either filled as asked or
        // empty.
        if (texts[i] && zq_rsa_key_str_to_bin(texts[i], bins[i]) != 0) {
            zq_rsa_free_keys(keys);
            return -1;
        }
    }
    return 0;
}

int zq_rsa_set_bin_keys(zq_rsa_keys_t *keys, const zq_rsa_key_bin_t *n, const zq_rsa_key_bin_t *e,
                        const zq_rsa_key_bin_t *d) {
    if (!keys) return -1;
    // The assignments below copy pointers, not bytes: the set takes over the buffers, and
    // zq_rsa_free_keys will free them later. The sources must not be the set's own components,
    // whose buffers are released here.
    zq_rsa_free_keys(keys);
    if (n) keys->n = *n;
    if (e) keys->e = *e;
    if (d) keys->d = *d;
    return 0;
}

int zq_rsa_gen_keys(zq_rsa_keys_t *keys, int bits) {
    if (!keys) return -1;
    zq_rsa_free_keys(keys);
    bool generated = false;
    // A size in whole bytes makes bits / 8 the exact length of the modulus. A size that fails this
    // test goes to the failure path below.
    if (!g_keygen_fails && bits >= 24 && bits % 8 == 0) {
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY *raw = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) > 0 && EVP_PKEY_generate(ctx.get(), &raw) > 0) {
            Pkey key(raw);
            BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
            // Each call allocates a new number when it is given a null pointer, and the holders
            // below free them. A call that fails leaves its pointer null, which is tested before
            // use.
            EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
            EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
            EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D, &d);
            Bn bn_n(n), bn_e(e), bn_d(d);
            // All three buffers get the modulus length, the most that any of them needs. With 1024
            // bits that is 128 bytes, of which an exponent of 65537 uses 3.
            const int cap = bits / 8;
            keys->n.data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(cap)));
            keys->e.data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(cap)));
            keys->d.data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(cap)));
            if (!keys->n.data || !keys->e.data || !keys->d.data) {
                ZQV_LOG(1, "malloc fail.");
            } else if (n && e && d && bin_from_bn(n, &keys->n, cap) == 0 && bin_from_bn(e, &keys->e, cap) == 0 &&
                       bin_from_bn(d, &keys->d, cap) == 0) {
                generated = true;
            }
        } else {
            ZQV_LOG(1, "RSA_generate_key error.");
        }
    } else {
        ZQV_LOG(1, "RSA_generate_key error.");
    }
    if (generated) return 0;
    // Free what a failed attempt left, so the fallback starts from an empty set.
    for (zq_rsa_key_bin_t *b : {&keys->n, &keys->e, &keys->d}) {
        // zq_rsa_key_bin_free would not do here: it wipes len bytes, and len is still 0 where the
        // attempt stopped before the component was stored. Wiping the full allocated size covers
        // each case.
        if (b->data) {
            OPENSSL_cleanse(b->data, static_cast<size_t>(bits / 8));
            std::free(b->data);
        }
        b->data = nullptr;
        b->len = 0;
    }
    // The fallback pair has 1024 bits, so it can stand in for that size alone, and other sizes
    // report failure. A return of 0 does not tell the caller which of the two sources supplied the
    // keys.
    if (bits != 1024) return -1;
    return load_fallback(keys);
}

namespace {

using RsaOp = int (*)(EVP_PKEY *, const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *);

// One operation under the key set: public encryption or private decryption.
int zq_rsa_run(const zq_rsa_keys_t *keys, RsaOp op, const char *what, const uint8_t *in, uint32_t inlen, uint8_t *out,
               uint32_t outsize, uint32_t *outlen) {
    if (!in || !out) {
        ZQV_LOG(1, "the input or output is NULL.");
        return -1;
    }
    if (!keys) return -1;
    // The key object is built anew for each call and freed on return, so changes to the key set
    // take effect with the next call.
    Pkey key;
    if (zq_rsa_init_key(&keys->n, &keys->e, &keys->d, key) != 0) {
        ZQV_LOG(1, "failed to init key.");
        return -1;
    }
    // The operation writes to a local length, so the caller's value is unchanged on failure.
    // outlen may be null if the length is not needed.
    uint32_t len = 0;
    if (op(key.get(), in, inlen, out, outsize, &len) != 0) {
        ZQV_LOG(1, "%s failed.", what);
        return -1;
    }
    if (outlen) *outlen = len;
    return 0;
}

}  // namespace

int zq_rsa_encrypt(const zq_rsa_keys_t *keys, const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t outsize,
                   uint32_t *outlen) {
    // The output needs k bytes for each started chunk of k - 11: with a 1024-bit key 300 bytes
    // split into 117, 117 and 66 and need 384. Only n and e matter here.
    return zq_rsa_run(keys, zq_rsa_public_encrypt, "encrypt", in, inlen, out, outsize, outlen);
}

int zq_rsa_decrypt(const zq_rsa_keys_t *keys, const uint8_t *in, uint32_t inlen, uint8_t *out, uint32_t outsize,
                   uint32_t *outlen) {
    // The output must have room for a full chunk at every block. The 256 bytes made from a
    // 200-byte message need an output of 234, as the second block starts at 117 and asks for 117
    // more.
    return zq_rsa_run(keys, zq_rsa_private_decrypt, "decrypt", in, inlen, out, outsize, outlen);
}
