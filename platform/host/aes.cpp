// AES-CBC with optional PKCS#7 padding over OpenSSL EVP. The "round keys" buffer keeps
// the raw key: EVP makes its own schedule.
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "i5_host.h"

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

int rounds_for(int key_bits) {
    switch (key_bits) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    default: return 0;
    }
}

const EVP_CIPHER *cipher_for(int key_len) {
    switch (key_len) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

int key_setup(uint32_t rk[], const void *key, int key_bits) {
    int rounds = rounds_for(key_bits);
    if (!rk || !key || rounds == 0) return 0;
    std::memcpy(rk, key, static_cast<size_t>(key_bits / 8));
    return rounds;
}

int cbc(bool enc, const uint32_t *rk, int key_len, const void *iv, int len, const void *in, void *out,
        int padding) {
    const EVP_CIPHER *cipher = cipher_for(key_len);
    if (!cipher || !rk || !iv || !in || !out || len < 0) return -1;
    if (padding != I5_AES_PAD_NONE && padding != I5_AES_PAD_PKCS7) return -1;
    if ((padding == I5_AES_PAD_NONE || !enc) && len % 16 != 0) return -1;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return -1;
    auto *key = reinterpret_cast<const unsigned char *>(rk);
    // The caller's IV is only read.
    unsigned char ivcopy[16];
    std::memcpy(ivcopy, iv, sizeof ivcopy);
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, ivcopy, enc ? 1 : 0) != 1) return -1;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding == I5_AES_PAD_PKCS7 ? 1 : 0);
    // EVP may want a block more room than the result needs; the caller's buffer is sized
    // for the result only, so work in our own.
    std::vector<unsigned char> buf(static_cast<size_t>(len) + 32);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), buf.data(), &n1, static_cast<const unsigned char *>(in), len) != 1) return -1;
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n1, &n2) != 1) return -1;
    std::memcpy(out, buf.data(), static_cast<size_t>(n1 + n2));
    return n1 + n2;
}

}  // namespace

extern "C" {

int rijndaelKeySetupEnc(uint32_t rk[], const void *cipher_key, int key_bits) {
    return key_setup(rk, cipher_key, key_bits);
}

int rijndaelKeySetupDec(uint32_t rk[], const void *cipher_key, int key_bits) {
    return key_setup(rk, cipher_key, key_bits);
}

int aes_cbc_encrypt_pad(const uint32_t *rk, int key_len, const void *iv, int len, const void *in, void *out,
                        int padding) {
    return cbc(true, rk, key_len, iv, len, in, out, padding);
}

int aes_cbc_decrypt_pad(const uint32_t *rk, int key_len, const void *iv, int len, const void *in, void *out,
                        int padding) {
    return cbc(false, rk, key_len, iv, len, in, out, padding);
}

}  // extern "C"
