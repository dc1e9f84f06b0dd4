// One device of the vendor configuration messages on the manual clock: a device root with
// the stand-ins, uci and the bench's LuCI controllers, the shared vendor settings, the own
// device and its peers with records and contexts, and what the host was asked to send.
// Records are built and encrypted here independently (OpenSSL), not with the module's code.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device_array.h"
#include "core/runner.h"
#include "core/settings.h"
#include "core/sysroot.h"
#include "support/manual_clock.h"
#include "support/uci_bin.h"
#include "vendorcfg/vendor_internal.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zq_vendor.h"
#include "zqmap/zqvdmp.h"
#include "zqroot.h"
#include "zqvdmp/zqvdmp_ctx.h"

#ifndef ZQLUCI_CPATH_DIR
#error "ZQLUCI_CPATH_DIR: the folder of uci.so (set by platform/luci)"
#endif

namespace vtest {

namespace fs = std::filesystem;
using Mac = zqhost::Mac;
using Bytes = std::vector<uint8_t>;

inline const Mac kCtrl{0x02, 0xC0, 0, 0, 0, 0x01};
inline const Mac kAgent1{0x02, 0xA1, 0, 0, 0, 0x02};
inline const Mac kAgent2{0x02, 0xA2, 0, 0, 0, 0x03};
inline const Mac kStranger{0x02, 0xEE, 0, 0, 0, 0x09};
// The IEEE 1905 multicast address, expected as the destination of messages that are not meant for
// one device.
inline const Mac kMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};

// The Env constructor writes this text and kIvText to the settings file, and openssl_cbc uses them
// directly, so both sides work from the same values.
inline constexpr const char *kPrefix = "zqTest#Prefix-1";
inline constexpr const char *kIvText = "00112233445566778899aabbccddeeff";

// type, 3 zero bytes, big-endian length, value.
inline Bytes record(uint8_t type, const Bytes &value, uint32_t len_field) {
    // The zero fill also supplies the three bytes after the type. The length field is independent
    // of the value's size, so a test can build a record that claims more than it holds.
    Bytes r(8 + value.size(), 0);
    r[0] = type;
    // Highest byte first: 4097 is 0x1001 and is stored as 00 00 10 01.
    for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(len_field >> (24 - 8 * i));
    std::copy(value.begin(), value.end(), r.begin() + 8);
    return r;
}
inline Bytes record(uint8_t type, const Bytes &value = {}) {
    return record(type, value, static_cast<uint32_t>(value.size()));
}
inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes mac_bytes(const Mac &m) { return Bytes(m.begin(), m.end()); }

// AES-128-CBC without padding of OpenSSL, with the mesh key for a controller.
inline Bytes openssl_cbc(const Bytes &in, const Mac &controller, bool encrypt) {
    char key[36];
    std::snprintf(key, sizeof key, "%s%02x", kPrefix, controller[0]);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes padded = in;
    // Rounds up to whole blocks with zeros, as CBC without padding needs: a bare 8-byte header
    // becomes 16 bytes, while 1472 bytes stay as they are. When decrypting, whole blocks pass
    // through unchanged.
    padded.resize((in.size() + 15) / 16 * 16, 0);
    Bytes out(padded.size() + 16);
    int n = 0, m = 0;
    // CBC reads 16 bytes of IV, here the first 16 characters of kIvText as they stand, not the
    // bytes their hex digits spell.
    EVP_CipherInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key),
                      reinterpret_cast<const unsigned char *>(kIvText), encrypt ? 1 : 0);
    // Must follow the init and precede the data. With padding left on, encryption would add a
    // further block to these whole blocks, and decryption would look for padding bytes that are
    // not there.
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    EVP_CipherUpdate(c.get(), out.data(), &n, padded.data(), static_cast<int>(padded.size()));
    EVP_CipherFinal_ex(c.get(), out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Kept encrypted as it was sent; decryption happens in Env::take.
struct Sent {
    Mac to;
    Bytes cipher;
};

// One list for the whole process, because the link callback captures nothing and take is static.
// Env empties it when built and when destroyed, so messages do not pass from one test to the next.
inline std::vector<Sent> &outbox() {
    static std::vector<Sent> o;
    return o;
}

inline zqroot::Options root_options() {
    zqroot::Options o;
    o.uci_bin = zqtest::uci_bin();
    return o;
}

// Sets process-wide state, such as the system root, environment variables, device list, link
// callback and shared settings store, and resets it on destruction. Only one Env may therefore
// exist at a time. Settings and uci files are written before the devices are initialised.
class Env {
public:
    // The own device with a role, its peers with theirs; the uci packages of the bench's
    // example root ("controller", or "agent": the controller's with the agents' overlay).
    Env(const Mac &self, uint8_t role, std::vector<std::pair<Mac, uint8_t>> peers,
        const std::string &fixture = "controller")
        : root_(root_options()) {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // root is only reported here and the setup goes on.
        EXPECT_TRUE(root_.ok()) << root_.error();
        MapTraceInit();
        // Only the vendor module's trace stays on. Tests search captured stdout for its messages,
        // and other modules' output would be mixed in.
        for (auto &m : MapTraceModules) m = 0;
        MapTraceModules[MAP_TRACE_VENDOR] = 1;
        // The variable reaches commands started from the test, which inherit the environment;
        // set_sys_root below sets the root inside this process.
        setenv("ZQMAP_ROOT", root_.path().c_str(), 1);
        setenv("LUA_PATH", (std::string(ZQLUCI_LUA_DIR) + "/?.lua").c_str(), 1);
        setenv("LUA_CPATH", (std::string(ZQLUCI_CPATH_DIR) + "/?.so").c_str(), 1);
        zq::set_sys_root(root_.path());
        zq::vendor_secrets_reset_log();
        settings(std::string("vendor.key_prefix=") + kPrefix + "\nvendor.iv=" + kIvText + "\n");
        // Must come before packages(), which reads it to choose the folders to copy.
        fixture_ = fixture;
        packages();
        map_device_array_reset();
        self_ = zqhost::dm::create_self(self, role);
        for (auto &[mac, r] : peers) {
            zqhost::dm::add_device(mac, r, self_);
            peers_.push_back(mac);
        }
        // A device the module deletes takes its record and context along, as on the host.
        zqhost::dm::set_device_hooks(nullptr, release);
        // Records only vendor messages that have a destination. Returning 0 tells the sender that
        // the message went out.
        zqhost::set_link([](const zqhost::Capture &c) {
            if (c.what == "ieee1905_send_vendor_specific_msg" && !c.macs.empty()) outbox().push_back({c.macs[0], c.data});
            return 0;
        });
        // Runs once the own device and the peers are all listed. The peers are looked up by
        // address for it.
        map_device_init(self_);
        for (auto &p : peers_) map_device_init(dev(p));
        // The store is global and would otherwise keep the configuration of an earlier test. The
        // outbox and command log are emptied last, so traffic from the setup itself is not
        // counted.
        std::memset(emesh_get_l_ZQConfig(), 0, sizeof(emesh_zq_config_t));
        outbox().clear();
        clear_log();
    }
    ~Env() {
        zqv::reset_state();
        zqhost::set_link(nullptr);
        // The hooks go first, so that clearing the device list does not call release again. The
        // releases have to precede that clearing because dev() finds the peers through the list.
        zqhost::dm::set_device_hooks(nullptr, nullptr);
        for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) release(dev(*it));  // those still there
        release(self_);
        map_device_array_reset();
        zqhost::dm::clear();
        std::memset(emesh_get_l_ZQConfig(), 0, sizeof(emesh_zq_config_t));
        zq::set_sys_root("");
        unsetenv("ZQMAP_ROOT");
        outbox().clear();
    }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;

    // The example root's packages again, as at the start.
    void packages() const {
        const fs::path example = fs::path(ZQMAP_SOURCE_DIR) / "apps/zqmap-sim/example";
        // For "agent" the controller's files are copied first and the agent's then overwrite those
        // of the same name. For "controller" both entries are equal, and the break ends the loop
        // after one copy.
        for (const std::string &dev : {std::string("controller"), fixture_}) {
            fs::copy(example / dev / "root/etc/config", fs::path(root_.path()) / "etc/config",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            if (dev == fixture_) break;
        }
    }

    // Replaces the whole file, so a test that calls this again must repeat the key prefix and IV
    // if it still needs them.
    void settings(const std::string &text) {
        fs::create_directories(fs::path(root_.path()) / "etc/zqmap");
        std::ofstream(fs::path(root_.path()) / "etc/zqmap/settings", std::ios::trunc) << text;
    }

    zqvdmp_ctx_t *ctx(const Mac &peer) const { return zqvdmp_find_ctx_by_mac(peer.data()); }
    i5_dm_device_t *dev(const Mac &peer) const { return i5DmDeviceFind(peer.data()); }

    // A plaintext record from a peer, encrypted with the key of the given controller.
    int deliver(const Mac &from, const Bytes &rec, const Mac &controller = kCtrl) {
        Bytes c = openssl_cbc(rec, controller, true);
        return deliver_cipher(from, c);
    }
    // Takes its own copy because the message points into the buffer without owning it; the pointer
    // is valid only during the handler call.
    int deliver_cipher(const Mac &from, Bytes c) {
        i5_vendor_msg_t vm{};
        std::memcpy(vm.peer_al_mac, from.data(), 6);
        vm.data = c.data();
        vm.len = static_cast<uint32_t>(c.size());
        return handleVendorSpecificMsg(&vm);
    }

    // Sent since the last take, decrypted with the key of the given controller.
    struct Plain {
        Mac to;
        uint8_t type;
        uint32_t len;
        std::string value;
    };
    static std::vector<Plain> take(const Mac &controller = kCtrl) {
        std::vector<Plain> out;
        for (auto &s : outbox()) {
            Bytes p = openssl_cbc(s.cipher, controller, false);
            // A plaintext shorter than the 8-byte header gives type 0, length 0 and an empty value
            // instead of being dropped, so the number of messages stays right.
            Plain x{s.to, p.size() >= 8 ? p[0] : uint8_t(0), 0, {}};
            if (p.size() >= 8) {
                x.len = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
                // The length field cuts off the zero fill: a 6-byte address in a 16-byte record
                // has 8 bytes after the header, and 6 are taken. The minimum keeps a too large
                // length inside the buffer, while len still shows the claimed number.
                x.value.assign(p.begin() + 8, p.begin() + 8 + std::min<size_t>(x.len, p.size() - 8));
            }
            out.push_back(x);
        }
        outbox().clear();
        return out;
    }

    std::string uci(const std::string &path) const {
        char buf[256] = {};
        return config_load_uci(path.c_str(), buf, sizeof buf) == 0 ? buf : "<none>";
    }
    std::vector<std::string> log() const { return root_.log(); }
    void clear_log() const { std::ofstream(zqroot::command_log_path(root_.path()), std::ios::trunc); }
    // A missing file reads as an empty string, so tests that care about absence ask fs::exists
    // instead.
    std::string read(const std::string &rel) const {
        std::ifstream in(fs::path(root_.path()) / rel);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Does not create folders, unlike settings(); the parent folder must already exist in the
    // root.
    void write(const std::string &rel, const std::string &text) const {
        std::ofstream(fs::path(root_.path()) / rel, std::ios::trunc) << text;
    }
    const std::string &root() const { return root_.path(); }

    // As a member it is ready before the constructor body creates devices, and it outlives the
    // destructor body that releases them.
    zqtest::ManualClock clock;

private:
    // Serves as delete hook and as the destructor's cleanup. The context is closed while the
    // record still exists, then the record is freed. The null pointer left behind makes a second
    // call harmless, and a null device is accepted for peers already deleted.
    static void release(i5_dm_device_t *d) {
        if (!d || !d->device_vndr_data) return;
        zqvdmp_ctx_deinit(d);
        std::free(d->device_vndr_data);
        d->device_vndr_data = nullptr;
    }
    zqroot::TempRoot root_;
    std::string fixture_;
    i5_dm_device_t *self_ = nullptr;
    // Addresses rather than pointers, because the module may delete a peer during a test. A fresh
    // lookup then gives null instead of a dangling pointer.
    std::vector<Mac> peers_;
};

}  // namespace vtest
