// Ciphertext from a known peer into handleVendorSpecificMsg. The first input byte picks
// the own role (bit 0: controller); the rest is the vendor data.
#include "vendor_fuzz_env.h"
#include "vendorcfg/vendor_internal.h"
#include "zqmap/zq_vendor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    vfuzz::Device &d = vfuzz::device();
    d.roles(data[0] & 1);
    // A copy of the exact length, so reads past the payload are caught.
    auto *payload = static_cast<uint8_t *>(std::malloc(size - 1 ? size - 1 : 1));
    if (size > 1) std::memcpy(payload, data + 1, size - 1);
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, vfuzz::kPeer.data(), 6);
    msg.data = payload;
    msg.len = static_cast<uint32_t>(size - 1);
    handleVendorSpecificMsg(&msg);
    std::free(payload);
    zqv::reset_state();
    zqhost::clear_captures();
    return 0;
}
