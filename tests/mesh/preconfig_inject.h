// A pre-config sender that exists only in the test: messages keyed with its own AL MAC
// like any sender's, framed as a 1905.1 vendor-specific CMDU with the pre-config OUI and
// sent to every host of a UDP segment; and an RSA seal to a device's logged public key.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace pcinject {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// The bench example's shared settings.
inline const std::string kPrefix = "zqBench#Mesh-01";
inline const std::string kIvText = "5a716d6170426e636849763132333435";

inline Bytes message(uint8_t subtype, const Bytes &body) {
    uint32_t len = static_cast<uint32_t>(1 + body.size());
    Bytes m{0, 0, 0, 8, static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
            static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), subtype};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline Bytes seal_aes(const Mac &sender, const Bytes &plain) {
    char key[64];
    std::snprintf(key, sizeof key, "%s%02X:%02X:%02X:%02X:%02X:%02X", kPrefix.c_str(), sender[0], sender[1], sender[2],
                  sender[3], sender[4], sender[5]);
    Bytes out(plain.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key),
                       reinterpret_cast<const unsigned char *>(kIvText.data()));
    EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Sends the message from sender to dst on every port of the segment directory.
inline void send(const std::filesystem::path &segment, const Mac &dst, const Mac &sender, uint8_t subtype,
                 const Bytes &body, uint16_t mid) {
    Bytes payload = seal_aes(sender, message(subtype, body));
    Bytes f(dst.begin(), dst.end());
    f.insert(f.end(), sender.begin(), sender.end());
    uint16_t tlv_len = static_cast<uint16_t>(3 + payload.size());
    Bytes head{0x89, 0x3A, 0, 0, 0x00, 0x04, static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid), 0, 0x80,
               11, static_cast<uint8_t>(tlv_len >> 8), static_cast<uint8_t>(tlv_len), 0x02, 0x5A, 0x52};
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), payload.begin(), payload.end());
    f.insert(f.end(), {0, 0, 0});
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (const auto &e : std::filesystem::directory_iterator(segment)) {
        const std::string name = e.path().filename().string();
        char *end = nullptr;
        long port = std::strtol(name.c_str(), &end, 10);
        if (*end || port <= 0 || port > 65535) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    ::close(fd);
}

// The PKCS#1 public key text that starts at "-----BEGIN RSA PUBLIC KEY-----" in out.
inline std::string public_key_in(const std::string &out) {
    size_t b = out.find("-----BEGIN RSA PUBLIC KEY-----");
    const std::string end_mark = "-----END RSA PUBLIC KEY-----";
    size_t e = b == std::string::npos ? b : out.find(end_mark, b);
    return e == std::string::npos ? "" : out.substr(b, e - b + end_mark.size()) + "\n";
}

// The text sealed in PKCS#1 v1.5 blocks of 117 bytes under that key.
inline Bytes seal_rsa(const std::string &pem, const std::string &text) {
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *dec = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA",
                                                          OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr);
    const auto *p = reinterpret_cast<const unsigned char *>(pem.data());
    size_t left = pem.size();
    Bytes out;
    if (dec && OSSL_DECODER_from_data(dec, &p, &left) == 1 && key) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        EVP_PKEY_encrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        for (size_t off = 0; off < text.size(); off += 117) {
            size_t n = std::min<size_t>(117, text.size() - off), outlen = 128;
            uint8_t block[128];
            if (EVP_PKEY_encrypt(ctx, block, &outlen, reinterpret_cast<const uint8_t *>(text.data()) + off, n) <= 0)
                break;
            out.insert(out.end(), block, block + outlen);
        }
        EVP_PKEY_CTX_free(ctx);
    }
    OSSL_DECODER_CTX_free(dec);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace pcinject
