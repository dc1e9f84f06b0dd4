// 1905.1 framing: the Ethernet frame, the CMDU header and its TLVs. One encoder, one decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zqhost::cmdu {

using Mac = std::array<uint8_t, 6>;

constexpr uint16_t kEtherType = 0x893A;
constexpr Mac kMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};
constexpr size_t kEthHeader = 14;
constexpr size_t kCmduHeader = 8;
// Ethernet payload a frame may carry; larger CMDUs are fragmented at TLV boundaries.
constexpr size_t kMaxPayload = 1500;

enum MsgType : uint16_t {
    kTopologyDiscovery = 0x0000,
    kTopologyNotification = 0x0001,
    kTopologyQuery = 0x0002,
    kTopologyResponse = 0x0003,
    kVendorSpecific = 0x0004,
};

enum TlvType : uint8_t {
    kTlvEndOfMessage = 0,
    kTlvAlMac = 1,
    kTlvMac = 2,
    kTlvDeviceInfo = 3,
    kTlvNon1905Neighbors = 6,
    kTlv1905Neighbors = 7,
    kTlvTransmitterMetric = 9,
    kTlvReceiverMetric = 10,
    kTlvVendorSpecific = 11,
    kTlvSupportedService = 0x80,
    kTlvApOperationalBss = 0x83,
    kTlvAssociatedClients = 0x92,
};

constexpr uint8_t kFlagLastFragment = 0x80;
constexpr uint8_t kFlagRelay = 0x40;

struct Tlv {
    uint8_t type = 0;
    std::vector<uint8_t> value;
    bool operator==(const Tlv &) const = default;
};

struct Cmdu {
    uint16_t type = 0;
    uint16_t mid = 0;
    bool relay = false;
    std::vector<Tlv> tlvs;  // without the end-of-message TLV
};

// One decoded frame: a fragment of a CMDU.
struct Frame {
    Mac dst{};
    Mac src{};
    uint16_t type = 0;
    uint16_t mid = 0;
    uint8_t fragment = 0;
    bool last = true;
    bool relay = false;
    std::vector<Tlv> tlvs;
};

// The frames of one CMDU: each holds whole TLVs within max_payload bytes of Ethernet
// payload (a single TLV larger than that travels alone); the end-of-message TLV closes
// the last one.
std::vector<std::vector<uint8_t>> encode(const Mac &dst, const Mac &src, const Cmdu &c,
                                         size_t max_payload = kMaxPayload);
// Reads one frame; trailing padding after the end-of-message TLV is ignored. nullopt with
// the reason for a short, foreign or inconsistent frame.
std::optional<Frame> decode(std::span<const uint8_t> bytes, std::string *error = nullptr);

// Puts fragments back together, keyed by sender and message id. What a peer can make it
// hold is bounded: sets in number and bytes, each set in bytes, and in age.
class Reassembler {
public:
    static constexpr size_t kMaxSets = 64;
    static constexpr size_t kMaxSetBytes = 256 * 1024;  // past any CMDU the bench sends
    static constexpr size_t kMaxBytes = 1024 * 1024;
    static constexpr int64_t kMaxAgeMs = 5000;
    // The whole CMDU once its last fragment is in; fragments out of order drop the set, and
    // so does a set that grows past kMaxSetBytes. Sets begun kMaxAgeMs before now_ms go, and
    // the oldest go while all hold more than kMaxBytes.
    std::optional<Frame> add(Frame f, int64_t now_ms = 0);
    size_t pending() const { return parts_.size(); }
    size_t pending_bytes() const { return bytes_; }

private:
    struct Key {
        Mac src;
        uint16_t mid;
        bool operator<(const Key &o) const { return src != o.src ? src < o.src : mid < o.mid; }
    };
    struct Parts {
        uint8_t next = 0;
        Frame whole;
        size_t bytes = 0;
        int64_t started = 0;
    };
    using Entry = std::pair<Key, Parts>;
    void erase(std::vector<Entry>::iterator it);
    std::vector<Entry> parts_;
    size_t bytes_ = 0;
};

// Big-endian writers and readers for TLV values.
class Writer {
public:
    Writer &u8(uint8_t v);
    Writer &u16(uint16_t v);
    Writer &u32(uint32_t v);
    Writer &mac(const Mac &m);
    Writer &bytes(std::span<const uint8_t> b);
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool u8(uint8_t *v);
    bool u16(uint16_t *v);
    bool u32(uint32_t *v);
    bool mac(Mac *m);
    bool skip(size_t n);
    size_t left() const { return b_.size() - pos_; }
    std::span<const uint8_t> rest() const { return b_.subspan(pos_); }

private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

// "AA:BB:CC:DD:EE:FF", as logs, files and control replies give a MAC.
std::string mac_text(const Mac &m);
std::string mac_text(const uint8_t *six);
// "aa:bb:cc:dd:ee:ff" (hex digits in either case) and nothing after it.
bool parse_mac(const std::string &text, uint8_t *six);
const char *type_name(uint16_t type);

}  // namespace zqhost::cmdu
