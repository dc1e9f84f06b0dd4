// RSA helpers of the onboarding exchange: PKCS#1 PEM texts (RSAPrivateKey and
// RSAPublicKey), hexadecimal n and e, PKCS#1 v1.5 chunks. Keys travel as texts; every
// call reads its key, uses it once and releases it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/ossl_ptr.h"
#include "preconfig/precfg_internal.h"
#include "zqmap/map_preconfig.h"

namespace {

// Applied by one_block to every operation, signing and recovery included.
constexpr int em_RSA_padding = RSA_PKCS1_PADDING;
// Both the size of generated keys and the only modulus size rsa_peer_key_acceptable passes.
constexpr int kKeyBits = 1024;
constexpr unsigned kExponent = 65537;

using zq::Bio;
using zq::Bn;
using zq::Pkey;
using zq::PkeyCtx;

#define EM_LINE(fmt, ...) \
    std::printf("[%s, %d]" fmt "\n", (static_cast<void>(MAP_LOG_NAMED_HERE()), ZQ_FUNC), __LINE__, ##__VA_ARGS__)

// The PKCS#1 ("type-specific") PEM text of the key, in a malloc'd NUL-terminated buffer.
char *write_pem(EVP_PKEY *key, int selection) {
    zq::EncoderCtx enc(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr));
    Bio bio(BIO_new(BIO_s_mem()));
    // A context can be created even when no encoder fits the key, so the count is checked as well.
    if (!enc || !bio || OSSL_ENCODER_CTX_get_num_encoders(enc.get()) == 0 ||
        OSSL_ENCODER_to_bio(enc.get(), bio.get()) != 1)
        return nullptr;
    size_t len = BIO_ctrl_pending(bio.get());
    char *text = static_cast<char *>(std::malloc(len + 1));
    if (!text) return nullptr;
    if (BIO_read(bio.get(), text, static_cast<int>(len)) != static_cast<int>(len)) {
        OPENSSL_cleanse(text, len);
        std::free(text);
        return nullptr;
    }
    text[len] = '\0';
    // The memory BIO held the private text too.
    BUF_MEM *mem = nullptr;
    BIO_get_mem_ptr(bio.get(), &mem);
    // Uses max, the whole allocation, because the read above consumed the data and length no
    // longer measures it.
    if (mem && mem->data) OPENSSL_cleanse(mem->data, mem->max);
    return text;
}

// createRSA: the key of a PKCS#1 public (is_public) or private PEM text.
EVP_PKEY *createRSA(const char *pem, int is_public) {
    // The returned key belongs to the caller, which wraps it in a Pkey. A null text gives null
    // without a message.
    if (!pem) return nullptr;
    // -1 makes the BIO take the length from the NUL. It reads the caller's text in place, so pem
    // must stay valid until decoding is done.
    Bio bio(BIO_new_mem_buf(pem, -1));
    if (!bio) {
        std::printf("fail to create key BIO\n");
        return nullptr;
    }
    EVP_PKEY *key = nullptr;
    int selection = is_public ? OSSL_KEYMGMT_SELECT_PUBLIC_KEY : OSSL_KEYMGMT_SELECT_KEYPAIR;
    zq::DecoderCtx dec(
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA", selection, nullptr, nullptr));
    if (!dec || OSSL_DECODER_from_bio(dec.get(), bio.get()) != 1 || !key) {
        EVP_PKEY_free(key);
        std::printf("fail to create RSA\n");
        return nullptr;
    }
    return key;
}

// The key's modulus size in bytes; 0 when it cannot be had.
size_t key_bytes(EVP_PKEY *key) {
    int k = EVP_PKEY_get_size(key);
    return k > 0 ? static_cast<size_t>(k) : 0;
}

// The text is allocated by OpenSSL and must be released with OPENSSL_free, not free. Null when the
// key lacks the parameter or memory runs out.
char *bn_param_hex(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return nullptr;
    // The getter allocates a new BIGNUM, so it needs an owner here.
    Bn owned(bn);
    return BN_bn2hex(bn);
}

// One block through an EVP operation with the unit's padding; the library's result.
enum class Op { Encrypt, Decrypt, Sign, VerifyRecover };
// The same op picks both the init call and the operation, as OpenSSL requires the two to match.
// The key is only borrowed.
int one_block(EVP_PKEY *key, Op op, const uint8_t *from, size_t flen, uint8_t *to, size_t tosize) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return -1;
    int rc = 0;
    switch (op) {
    case Op::Encrypt: rc = EVP_PKEY_encrypt_init(ctx.get()); break;
    case Op::Decrypt: rc = EVP_PKEY_decrypt_init(ctx.get()); break;
    case Op::Sign: rc = EVP_PKEY_sign_init(ctx.get()); break;
    case Op::VerifyRecover: rc = EVP_PKEY_verify_recover_init(ctx.get()); break;
    }
    // The padding can be set only after the init call has chosen the operation. Init results of 0
    // and below all count as failure.
    if (rc <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), em_RSA_padding) <= 0) return -1;
    // Goes in as the room at `to` and comes back as the number of bytes produced.
    size_t outlen = tosize;
    switch (op) {
    case Op::Encrypt: rc = EVP_PKEY_encrypt(ctx.get(), to, &outlen, from, flen); break;
    case Op::Decrypt: rc = EVP_PKEY_decrypt(ctx.get(), to, &outlen, from, flen); break;
    case Op::Sign: rc = EVP_PKEY_sign(ctx.get(), to, &outlen, from, flen); break;
    case Op::VerifyRecover: rc = EVP_PKEY_verify_recover(ctx.get(), to, &outlen, from, flen); break;
    }
    return rc > 0 ? static_cast<int>(outlen) : -1;
}

// A zeroed work buffer of n bytes; false when it cannot be had.
bool work_buffer(std::vector<uint8_t> &buf, size_t n) {
    try {
        buf.assign(n, 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// A single block with room for a whole modulus, copied out only when it fits.
int single_block(EVP_PKEY *key, Op op, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t outsize) {
    size_t k = key_bytes(key);
    if (!in || !out || k == 0) return -1;
    // The operation writes to a buffer of full modulus size, so the caller's smaller room is
    // checked against the real result length. If 20 bytes are recovered and outsize is 16, the
    // result is -1 and out is untouched.
    std::vector<uint8_t> buf(k);
    int n = one_block(key, op, in, len, buf.data(), buf.size());
    if (n >= 0 && static_cast<uint32_t>(n) <= outsize) std::memcpy(out, buf.data(), static_cast<size_t>(n));
    else n = -1;
    // Cleansed on failure too, since the buffer may hold recovered plaintext.
    OPENSSL_cleanse(buf.data(), buf.size());
    return n;
}

// Debugging aid: the bytes in lower-case hex, 20 to a line.
[[maybe_unused]] void em_RSA_dump_hex(const uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (i % 20 == 0) std::printf("\n");
        std::printf("%02x", buf[i]);
    }
    std::printf("\n");
}

}  // namespace

namespace zq::precfg {

// Builds the key from the texts first, so malformed hexadecimal is refused before any size check.
// A 1023-bit modulus is refused although it also fills 128 bytes.
bool rsa_peer_key_acceptable(const char *n, const char *e) {
    Pkey key(em_RSA_publicKey_create(n, e));
    if (!key) return false;
    BIGNUM *exp = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exp) != 1) return false;
    Bn owned(exp);
    // bits counts from the top set bit: 1024 means 128 bytes with the top bit set.
    return EVP_PKEY_get_bits(key.get()) == kKeyBits && BN_is_word(exp, kExponent);
}

}  // namespace zq::precfg

extern "C" {

int em_RSA_key_generate(char **priv, char **pub) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if (!priv || !pub) return -1;
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        Bn e(BN_new());
        EVP_PKEY *raw = nullptr;
        if (!ctx || !e || !BN_set_word(e.get(), kExponent) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) <= 0 ||
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 ||
            EVP_PKEY_keygen(ctx.get(), &raw) <= 0) {
            std::printf("RSA_generate_key_ex error\n");
            return -1;
        }
        Pkey key(raw);
        char *priv_text = write_pem(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR);
        char *pub_text = write_pem(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
        if (!priv_text || !pub_text) {
            if (priv_text) OPENSSL_cleanse(priv_text, std::strlen(priv_text));
            std::free(priv_text);
            std::free(pub_text);
            return -1;
        }
        *priv = priv_text;
        *pub = pub_text;
        return 0;
    });
}

int em_RSA_get_ne_from_public_key(const char *pub, char *n, uint32_t *n_size, char *e, uint32_t *e_size) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if (!n || !n_size || !e || !e_size) return -1;
        Pkey key(createRSA(pub, 1));
        if (!key) {
            EM_LINE(" createRSA fail");
            return -1;
        }
        char *nh = bn_param_hex(key.get(), OSSL_PKEY_PARAM_RSA_N);
        char *eh = bn_param_hex(key.get(), OSSL_PKEY_PARAM_RSA_E);
        int rc = -1;
        if (nh && eh) {
            size_t nl = std::strlen(nh) + 1, el = std::strlen(eh) + 1;
            if (nl > *n_size || el > *e_size) {
                EM_LINE("memory space is not enough");
            } else {
                std::memcpy(n, nh, nl);
                std::memcpy(e, eh, el);
                *n_size = static_cast<uint32_t>(nl);
                *e_size = static_cast<uint32_t>(el);
                rc = 0;
            }
        }
        OPENSSL_free(nh);
        OPENSSL_free(eh);
        return rc;
    });
}

struct evp_pkey_st *em_RSA_publicKey_create(const char *n, const char *e) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, nullptr, [&]() -> struct evp_pkey_st * {
        BIGNUM *bn = nullptr, *be = nullptr;
        // The whole text must be hexadecimal, not just a leading part of it.
        auto hex = [](const char *t) { return *t && std::strspn(t, "0123456789abcdefABCDEF") == std::strlen(t); };
        if (!n || !e || !hex(n) || !hex(e) || BN_hex2bn(&bn, n) == 0 || BN_hex2bn(&be, e) == 0) {
            BN_free(bn);
            BN_free(be);
            EM_LINE("BN_hex2bn error");
            return nullptr;
        }
        Bn owned_n(bn), owned_e(be);
        zq::ParamBld bld(OSSL_PARAM_BLD_new());
        if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be))
            return nullptr;
        zq::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY *key = nullptr;
        if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
            return nullptr;
        return key;
    });
}

int em_RSA_create_public_key(const char *n, const char *e, char **pem) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if (!pem) return -1;
        Pkey key(em_RSA_publicKey_create(n, e));
        if (!key) return -1;
        char *text = write_pem(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY);
        if (!text) return -1;
        *pem = text;
        return 0;
    });
}

int em_RSA_public_encrypt_by_RSA(struct evp_pkey_st *key, const uint8_t *from, int flen, uint8_t *to,
                                 uint32_t tosize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if (!key || flen < 0) return -1;
        return single_block(key, Op::Encrypt, from, static_cast<uint32_t>(flen), to, tosize);
    });
}

int em_RSA_public_decrypt_by_RSA(struct evp_pkey_st *key, const uint8_t *from, int flen, uint8_t *to,
                                 uint32_t tosize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if (!key || flen < 0) return -1;
        return single_block(key, Op::VerifyRecover, from, static_cast<uint32_t>(flen), to, tosize);
    });
}

int em_RSA_public_decrypt(const uint8_t *in, uint32_t len, const char *pub, uint8_t *out, uint32_t outsize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        Pkey key(createRSA(pub, 1));
        if (!key) return -1;
        return single_block(key.get(), Op::VerifyRecover, in, len, out, outsize);
    });
}

int em_RSA_private_encrypt(const uint8_t *in, uint32_t len, const char *priv, uint8_t *out, uint32_t outsize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        Pkey key(createRSA(priv, 0));
        if (!key) return -1;
        return single_block(key.get(), Op::Sign, in, len, out, outsize);
    });
}

int em_RSA_public_encrypt(const uint8_t *in, uint32_t len, const char *pub, uint8_t *out, uint32_t outsize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if ((!in && len) || !out) return -1;
        Pkey key(createRSA(pub, 1));
        if (!key) {
            std::printf("createRSA fail\n");
            return -1;
        }
        const size_t k = key_bytes(key.get());
        // PKCS#1 v1.5 needs 11 bytes of each block; a smaller modulus carries nothing.
        if (k <= 11) return -1;
        const size_t chunk = k - 11;
        const uint64_t blocks = (static_cast<uint64_t>(len) + chunk - 1) / chunk;
        if (blocks * k > outsize) return -1;
        std::vector<uint8_t> plain, sealed;
        if (!work_buffer(plain, k + 1) || !work_buffer(sealed, k + 1)) {
            EM_LINE("malloc fail");
            return -1;
        }
        uint64_t total = 0;
        for (size_t off = 0; off < len; off += chunk) {
            size_t n = std::min<size_t>(chunk, len - off);
            std::fill(plain.begin(), plain.end(), 0);
            std::fill(sealed.begin(), sealed.end(), 0);
            std::memcpy(plain.data(), in + off, n);
            int r = one_block(key.get(), Op::Encrypt, plain.data(), n, sealed.data(), sealed.size());
            if (r != static_cast<int>(k)) {
                OPENSSL_cleanse(plain.data(), plain.size());
                return -1;
            }
            std::memcpy(out + total, sealed.data(), k);
            total += k;
        }
        OPENSSL_cleanse(plain.data(), plain.size());
        return static_cast<int>(total);
    });
}

int em_RSA_private_decrypt(const uint8_t *in, uint32_t len, const char *priv, uint8_t *out, uint32_t outsize) {
    return ZQ_GUARDED(zq::precfg::kMsgMod, -1, [&]() -> int {
        if ((!in && len) || !out) return -1;
        Pkey key(createRSA(priv, 0));
        if (!key) return -1;
        const size_t k = key_bytes(key.get());
        if (k == 0) return -1;
        std::vector<uint8_t> plain;
        if (!work_buffer(plain, k + 1)) {
            EM_LINE("malloc fail");
            return -1;
        }
        uint64_t total = 0;
        int rc = 0;
        for (size_t off = 0; off < len; off += k) {
            size_t n = std::min<size_t>(k, len - off);
            int r = one_block(key.get(), Op::Decrypt, in + off, n, plain.data(), plain.size());
            if (r < 0) {
                EM_LINE("RSA_private_decrypt fail");
                rc = -1;
                break;
            }
            // The plaintext must fit the caller's room; never write past it.
            if (total + static_cast<uint64_t>(r) > outsize) {
                rc = -1;
                break;
            }
            std::memcpy(out + total, plain.data(), static_cast<size_t>(r));
            total += static_cast<uint64_t>(r);
        }
        OPENSSL_cleanse(plain.data(), plain.size());
        return rc < 0 ? -1 : static_cast<int>(total);
    });
}

}  // extern "C"
