// Owners of OpenSSL objects: each is released by its own free function.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace zq {

template <auto Free>
struct OsslFree {
    template <class T>
    void operator()(T *p) const {
        Free(p);
    }
};

using Pkey = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, OsslFree<BIO_free>>;
// Cleared on release: a number may be a private exponent.
using Bn = std::unique_ptr<BIGNUM, OsslFree<BN_clear_free>>;
using EncoderCtx = std::unique_ptr<OSSL_ENCODER_CTX, OsslFree<OSSL_ENCODER_CTX_free>>;
using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, OsslFree<OSSL_DECODER_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, OsslFree<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OsslFree<OSSL_PARAM_free>>;

}  // namespace zq
