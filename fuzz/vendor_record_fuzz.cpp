// Plaintext records as they come out of the decryption, into the handlers: the first input
// byte picks the own role (bit 0: controller); the rest is the record. The store's apply
// path writes the root's uci packages, which every input starts from afresh.
#include "vendor_fuzz_env.h"
#include "vendorcfg/vendor_internal.h"
#include "zqmap/zq_vendor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size - 1 > zqv::kRecordBuf) return 0;
    vfuzz::Device &d = vfuzz::device();
    d.roles(data[0] & 1);
    d.packages();
    // The receiver's zero-filled record buffer (and the byte that ends a text value).
    static uint8_t record[zqv::kRecordBuf + 1];
    std::memset(record, 0, sizeof record);
    std::memcpy(record, data + 1, size - 1);
    zqv::handle_record(record, d.peer_ctx());
    zqhost::manual::advance(3000);  // a reset armed by a remove runs (and fails: no Lua here)
    zqv::reset_state();
    zqhost::clear_captures();
    return 0;
}
