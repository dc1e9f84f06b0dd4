/*
 * Checks how messages become Ethernet frames and come back, and how link.h sorts vendor payloads
 * and reads fault rules. One discovery message exists both as literal bytes and as a structure, so
 * encoder and decoder are each held to the bytes and not just to each other. Longer messages pass
 * through encode, then decode for each frame, then the reassembler, which yields the whole message
 * when the last fragment completes it.
 */
#include <gtest/gtest.h>

#include "cmdu.h"
#include "link.h"

namespace {

using namespace zqhost::cmdu;

// The IEEE 1905.1 multicast address.
const Mac kDst{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};
const Mac kSrc{0x02, 0x5A, 0x51, 0x00, 0x00, 0x01};

// A topology discovery as it goes on the wire.
const std::vector<uint8_t> kDiscovery = {
    0x01, 0x80, 0xC2, 0x00, 0x00, 0x13, 0x02, 0x5A, 0x51, 0x00, 0x00, 0x01, 0x89, 0x3A,  // Ethernet
    0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x80,                                      // CMDU header
    0x01, 0x00, 0x06, 0x02, 0x5A, 0x51, 0x00, 0x00, 0x01,                                // AL MAC TLV
    0x02, 0x00, 0x06, 0x02, 0x5A, 0x51, 0x00, 0x00, 0x02,                                // MAC TLV
    0x00, 0x00, 0x00};                                                                   // end of message

// Must stay in step with kDiscovery. The end-of-message TLV is not listed here, because encode
// adds it and decode leaves it out of tlvs.
Cmdu discovery() {
    Cmdu c;
    c.type = kTopologyDiscovery;
    c.mid = 0x1234;
    c.tlvs = {Tlv{kTlvAlMac, {0x02, 0x5A, 0x51, 0x00, 0x00, 0x01}}, Tlv{kTlvMac, {0x02, 0x5A, 0x51, 0x00, 0x00, 0x02}}};
    return c;
}

TEST(Cmdu, EncodesTheLiteralFrame) {
    auto frames = encode(kDst, kSrc, discovery());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], kDiscovery);
}

TEST(Cmdu, DecodesTheLiteralFrameAndIgnoresPadding) {
    auto bytes = kDiscovery;
    // The message takes 14 + 8 + 9 + 9 + 3 = 43 bytes, so this adds 17 zeros behind the end TLV,
    // which must not show up as further TLVs.
    bytes.resize(60, 0);  // Ethernet minimum
    auto f = decode(bytes);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dst, kDst);
    EXPECT_EQ(f->src, kSrc);
    EXPECT_EQ(f->type, kTopologyDiscovery);
    EXPECT_EQ(f->mid, 0x1234);
    EXPECT_TRUE(f->last);
    EXPECT_FALSE(f->relay);
    EXPECT_EQ(f->tlvs, discovery().tlvs);
}

TEST(Cmdu, RelayAndVendorMessage) {
    Cmdu c;
    c.type = kVendorSpecific;
    c.mid = 7;
    c.relay = true;
    c.tlvs = {Tlv{kTlvVendorSpecific, {0x02, 0x5A, 0x51, 0x80, 0xAA}}};
    auto frames = encode(kSrc, kSrc, c);
    // Type 0x0004, message id 7 and flags 0xC0: the last-fragment bit 0x80 seen in kDiscovery plus
    // 0x40 for relay. The TLV follows with its length of 5, then the end TLV.
    const std::vector<uint8_t> tail = {0x00, 0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0xC0,
                                       0x0B, 0x00, 0x05, 0x02, 0x5A, 0x51, 0x80, 0xAA, 0x00, 0x00, 0x00};
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(frames[0].begin() + kEthHeader, frames[0].end()), tail);
    auto f = decode(frames[0]);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->relay);
}

TEST(Cmdu, RefusesBrokenFrames) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    auto truncated_tlv = kDiscovery;
    // The first TLV starts at offset 22 and needs 9 bytes up to 31, so its value is one byte
    // short.
    truncated_tlv.resize(30);
    // Takes off exactly the end TLV; the TLVs before it stay whole, so its absence is the one
    // defect.
    auto no_end = std::vector<uint8_t>(kDiscovery.begin(), kDiscovery.end() - 3);
    auto wrong_type = kDiscovery;
    // Offset 13 is the low byte of the ethertype, turning 0x893A into 0x8900.
    wrong_type[13] = 0x00;
    auto version = kDiscovery;
    // Offset 14 is the first byte after the Ethernet header, the message version.
    version[14] = 1;
    const Case cases[] = {{"short", {0x01, 0x02}},
                          {"TLV past the end", truncated_tlv},
                          {"no end TLV", no_end},
                          {"ethertype", wrong_type},
                          {"version", version}};
    for (const auto &c : cases) {
        std::string err;
        EXPECT_FALSE(decode(c.bytes, &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(Cmdu, FragmentsAtTlvBoundariesAndReassembles) {
    Cmdu c;
    c.type = kTopologyResponse;
    c.mid = 9;
    // Type and fill byte both change with i, so a lost, repeated or swapped TLV shows in the final
    // comparison.
    for (uint8_t i = 0; i < 5; ++i) c.tlvs.push_back(Tlv{static_cast<uint8_t>(0x80 + i), std::vector<uint8_t>(500, i)});
    auto frames = encode(kDst, kSrc, c);
    ASSERT_EQ(frames.size(), 3u);  // two TLVs of 503 bytes fit a 1500-byte payload, three do not
    for (auto &f : frames) EXPECT_LE(f.size() - kEthHeader, kMaxPayload);
    Reassembler r;
    std::optional<Frame> whole;
    for (size_t i = 0; i < frames.size(); ++i) {
        auto f = decode(frames[i]);
        ASSERT_TRUE(f) << i;
        EXPECT_EQ(f->fragment, i);
        EXPECT_EQ(f->last, i + 1 == frames.size());
        EXPECT_EQ(f->tlvs.size(), i < 2 ? 2u : 1u);
        // Overwritten in each round; it must stay empty until the last fragment is in.
        whole = r.add(*f);
        EXPECT_EQ(whole.has_value(), i + 1 == frames.size());
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->tlvs, c.tlvs);
    EXPECT_EQ(r.pending(), 0u);
}

TEST(Cmdu, ReassemblyDropsAGappedSet) {
    Cmdu c;
    c.type = kTopologyResponse;
    c.mid = 3;
    // At 903 bytes with its header, a TLV shares a 1500-byte payload with no other, so three TLVs
    // make three frames.
    for (uint8_t i = 0; i < 3; ++i) c.tlvs.push_back(Tlv{1, std::vector<uint8_t>(900, i)});
    auto frames = encode(kDst, kSrc, c);
    ASSERT_EQ(frames.size(), 3u);
    Reassembler r;
    EXPECT_FALSE(r.add(*decode(frames[0])));
    EXPECT_FALSE(r.add(*decode(frames[2])));  // fragment 1 lost
    // The gap discards the set at once instead of leaving fragment 0 waiting for a repeat.
    EXPECT_EQ(r.pending(), 0u);
    // Fragment 1 arriving late completes nothing, since the fragments around it are already gone.
    EXPECT_FALSE(r.add(*decode(frames[1])));
}

TEST(LinkContent, ZqvdmpOrVendorTlvByContent) {
    using zqhost::link::Kind;
    struct Case {
        std::vector<uint8_t> payload;
        Kind kind;
    };
    // The first byte must be 0x80 and the length at the end of the nine-byte header must equal the
    // bytes that follow. The remaining rows, down to the empty payload, fall back to VendorTlv.
    const Case cases[] = {
        {{0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 0}, Kind::Zqvdmp},            // header only
        {{0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 2, 0xAA, 0xBB}, Kind::Zqvdmp}, // two payload bytes
        {{0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 3, 0xAA, 0xBB}, Kind::VendorTlv},  // length does not match
        {{0x81, 0, 0x40, 0x40, 0, 0, 1, 0, 0}, Kind::VendorTlv},
        {{0x80, 0, 0}, Kind::VendorTlv},
        {{}, Kind::VendorTlv},
    };
    for (const auto &c : cases) EXPECT_EQ(zqhost::link::classify(c.payload), c.kind);
}

TEST(LinkFaults, RulesParseAndPrint) {
    struct Case {
        const char *spec;
        // The form fault_text prints, which may differ from the input: type=0x0002 comes back as
        // type=2. Among the refused rows, nth counts from 1 and 70000 does not fit a 16-bit type.
        const char *text;  // null: refused
    };
    const Case cases[] = {
        {"drop,type=4,kind=zqvdmp,dir=tx,nth=2", "drop,type=4,kind=zqvdmp,dir=tx,nth=2"},
        {"dup,every=3", "dup,every=3"},
        {"delay=250,kind=vtlv,dir=rx", "delay=250,kind=vtlv,dir=rx"},
        {"drop,type=0x0002", "drop,type=2"},
        {"delay", nullptr},
        {"explode", nullptr},
        {"drop,nth=0", nullptr},
        {"drop,kind=other", nullptr},
        {"drop,type=70000", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        zqhost::link::FaultRule r;
        std::string err;
        bool ok = zqhost::link::parse_fault(c.spec, &r, &err);
        // One comparison covers both outcomes; the rule is printed only after a successful parse.
        EXPECT_EQ(ok, c.text != nullptr) << c.spec;
        if (ok) EXPECT_EQ(zqhost::link::fault_text(r), c.text);
        else EXPECT_FALSE(err.empty()) << c.spec;
    }
}

}  // namespace
