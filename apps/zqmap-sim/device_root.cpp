/*
 * Fills a bench device's folder tree and generates its RSA key pair. lay_out_root puts down the
 * base tree, copies the controller example over it and ends by calling write_rsa_key.
 * lay_out_agent must come after it, since lay_out_root would overwrite files of the same name.
 * keep_defaults comes last, because it copies etc as it stands at that moment.
 */
#include "device_root.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "zqroot.h"

namespace fs = std::filesystem;

namespace zqsim {
namespace {

struct PkeyDel {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
// Wipes the number before freeing it, as it may be the private exponent.
struct BnDel {
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDel>;

// The number as upper-case hex of exactly 2 * 128 digits; false when it does not fit.
bool hex128(const EVP_PKEY *key, const char *param, std::string *out) {
    // Starts null so that OpenSSL allocates the number, which is then ours to free.
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &raw) != 1) return false;
    Bn bn(raw);
    std::array<unsigned char, 128> bytes{};
    // Pads with leading zeros, so a short d still fills all 128 bytes; a byte 0x0A becomes "0A".
    if (BN_bn2binpad(bn.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return false;
    static const char digits[] = "0123456789ABCDEF";
    out->clear();
    for (unsigned char b : bytes) {
        out->push_back(digits[b >> 4]);
        out->push_back(digits[b & 15]);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

}  // namespace

bool write_rsa_key(const std::string &path, std::string *error) {
    // The bit count is a variadic argument read as size_t, hence the cast. No exponent is given,
    // so OpenSSL's default 65537 applies, the 010001 written below.
    std::unique_ptr<EVP_PKEY, PkeyDel> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    std::string n, d;
    // A first digit of 8 or more means the top bit of n is set, a full 1024-bit modulus.
    if (!key || !hex128(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) || !hex128(key.get(), OSSL_PKEY_PARAM_RSA_D, &d) ||
        n[0] < '8') {
        *error = "RSA-1024 key generation failed";
        return false;
    }
    std::string text = n + "\n010001\n" + d + "\n";
    OPENSSL_cleanse(d.data(), d.size());
    // A file left from an earlier run may be wider: it is replaced, never followed.
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The umask can narrow the mode given to open; fchmod sets it exactly.
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) *error = path + ": " + std::strerror(errno);
    // close is tested before ok, so the descriptor is closed after a failed write too, and the
    // earlier error text stays.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        *error = path + ": " + std::strerror(errno);
        ok = false;
    }
    OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

bool lay_out_root(const std::string &root, std::string *error) {
    zqroot::Options ro;
    ro.uci_bin = ZQMAP_UCI_BIN;
    ro.luci_dir = ZQMAP_LUCI_DIR;
    ro.luci_module = ZQMAP_LUCI_MODULE;
    if (!zqroot::lay_out(root, ro, error)) return false;
    std::error_code ec;
    fs::copy(fs::path(ZQMAP_EXAMPLE_DIR) / "controller/root", root,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    // The settings carry the default passphrases: the device's user only.
    fs::permissions(fs::path(root) / "etc/zqmap/settings", fs::perms::owner_read | fs::perms::owner_write, ec);
    // Creates no folders: etc/zqmap must exist by now. Each call replaces the key pair.
    return write_rsa_key((fs::path(root) / kRsaKeyFile).string(), error);
}

bool lay_out_agent(const std::string &root, std::string *error) {
    std::error_code ec;
    fs::copy(fs::path(ZQMAP_EXAMPLE_DIR) / "agent/root", root,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) *error = ec.message();
    return !ec;
}

bool keep_defaults(const std::string &root, std::string *error) {
    std::error_code ec;
    const fs::path rom = fs::path(root) / "rom";
    // Without this, files since deleted from etc would linger in the defaults, and the copy, which
    // does not overwrite, would fail on existing ones.
    fs::remove_all(rom, ec);
    fs::create_directories(rom, ec);
    if (!ec) fs::copy(fs::path(root) / "etc", rom / "etc", fs::copy_options::recursive, ec);
    if (ec) *error = (rom / "etc").string() + ": " + ec.message();
    return !ec;
}

}  // namespace zqsim
