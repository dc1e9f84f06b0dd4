// The vendor transport's cost: an encrypted request and its response through the send
// and receive paths against bare AES-128-CBC of the same payloads, and one negotiation
// split into key generation, RSA encryption, RSA decryption and the rest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "zqvdmp/zqvdmp_suite1.h"

namespace {

using Bytes = std::vector<uint8_t>;
const zqhost::Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const zqhost::Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};

Bytes g_last;  // the last frame the host was asked to send
Bytes g_own_push;  // the last RSA push this side sent
i5_dm_device_t *g_peer = nullptr;

int quiet_handler(uint8_t *, uint8_t, uint8_t *, uint16_t, int, int, void *) { return 1; }

void link(i5_dm_device_t *dev) {
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    std::memcpy(rec->al_mac, dev->DeviceId, 6);
    rec->host_dev = dev;
    dev->device_vndr_data = rec;
}

// One engine with a peer whose suite-1 keys are set by hand: the peer's side of every
// exchange is played from prepared bytes.
void setup_engine() {
    if (g_peer) return;
    zqhost::manual::reset();
    zqhost::manual::enable();  // the tick never runs in the middle of a measurement
    MapTraceInit();
    for (auto &m : MapTraceModules) m = 0;
    i5_dm_device_t *self = zqhost::dm::create_self(kSelf, I5_ROLE_CONTROLLER);
    g_peer = zqhost::dm::add_device(kPeer, I5_ROLE_AGENT, self);
    link(self);
    link(g_peer);
    zqhost::set_link([](const zqhost::Capture &c) {
        g_last = c.data;
        if (g_last.size() > 10 && g_last[2] == 0x03 && !(g_last[3] & 0x20) && g_last[10] == 0) g_own_push = g_last;
        return 0;
    });
    zqvdmp_ctx_init(self);
    zqvdmp_ctx_init(g_peer);
}

zqvdmp_ctx_t *peer_ctx() { return g_peer->device_vndr_data->zqvdmp_ctx; }

suite1_priv_t *make_ready() {
    zqvdmp_ctx_t *ctx = peer_ctx();
    zqvdmp_reset_cipher(ctx);
    ctx->cipher_suite = zqvdmp_cipher_find(1);
    auto *priv = static_cast<suite1_priv_t *>(std::calloc(1, sizeof(suite1_priv_t)));
    for (int i = 0; i < 16; ++i) priv->own.aes_key[i] = priv->peer.aes_key[i] = static_cast<uint8_t>(i * 7);
    priv->own.state = priv->peer.state = ZQVDMP_SUITE1_DONE;
    ctx->pCipherPriv = priv;
    ctx->state = ZQVDMP_STATE_READY;
    ctx->data_handler = {quiet_handler, nullptr};
    return priv;
}

void deliver(Bytes &frame) {
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, kPeer.data(), 6);
    msg.data = frame.data();
    msg.len = static_cast<uint32_t>(frame.size());
    zq_process_vendor_specific_msg(&msg);
}

void BM_RequestAndResponse(benchmark::State &state) {
    setup_engine();
    suite1_priv_t *priv = make_ready();
    const auto len = static_cast<uint16_t>(state.range(0));
    Bytes payload(len, 0x42);
    // The peer's response: under the requester's key, of the same length.
    const uint16_t padded = static_cast<uint16_t>((len + 15) / 16 * 16);
    Bytes rsp(9 + 16 + padded, 0);
    rsp[0] = 0x80;
    rsp[2] = 0x40;
    rsp[3] = 0xE0;  // protect, unicast, ack
    rsp[7] = static_cast<uint8_t>((16 + padded) >> 8);
    rsp[8] = static_cast<uint8_t>(16 + padded);
    Bytes plain(padded, 0x24);
    zqvdmp_aes128_cbc(1, priv->own.aes_key, &rsp[9], plain.data(), padded, &rsp[25]);
    size_t n = 0;
    for (auto _ : state) {
        // The stand-in host records every send; the record is not the module's cost.
        if (++n % 1024 == 0) zqhost::clear_captures();
        zqvdmp_send(const_cast<uint8_t *>(kPeer.data()), 0, payload.data(), len, 30, 1, quiet_handler, nullptr);
        rsp[5] = g_last[5];
        rsp[6] = g_last[6];
        deliver(rsp);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestAndResponse)->Arg(64)->Arg(512)->Arg(1400);

// Two bare EVP AES-128-CBC passes (encrypt and decrypt) per message, as the round trip has,
// on a cipher fetched once and a context reused.
void BM_BareAes(benchmark::State &state) {
    const int len = static_cast<int>((state.range(0) + 15) / 16 * 16);
    uint8_t key[16] = {1}, iv[16] = {2};
    Bytes in(static_cast<size_t>(len), 0x42), out(static_cast<size_t>(len) + 16);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        for (int enc : {1, 0}) {
            int n = 0;
            EVP_CipherInit_ex2(c, cipher, key, iv, enc, nullptr);
            EVP_CIPHER_CTX_set_padding(c, 0);
            EVP_CipherUpdate(c, out.data(), &n, in.data(), len);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_BareAes)->Arg(64)->Arg(512)->Arg(1400);

zq_rsa_keys_t g_keys{};

void BM_KeyGeneration(benchmark::State &state) {
    for (auto _ : state) {
        zq_rsa_gen_keys(&g_keys, 1024);
    }
}
BENCHMARK(BM_KeyGeneration)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_RsaPublicEncrypt(benchmark::State &state) {
    if (!g_keys.n.data) zq_rsa_gen_keys(&g_keys, 1024);
    uint8_t tlv[19] = {1, 0, 16}, out[128];
    uint32_t len = 0;
    for (auto _ : state) zq_rsa_encrypt(&g_keys, tlv, sizeof tlv, out, sizeof out, &len);
}
BENCHMARK(BM_RsaPublicEncrypt)->Unit(benchmark::kMicrosecond);

// n, e and d only: no CRT parameters.
void BM_RsaPrivateDecrypt(benchmark::State &state) {
    if (!g_keys.n.data) zq_rsa_gen_keys(&g_keys, 1024);
    uint8_t tlv[19] = {1, 0, 16}, sealed[128], out[128];
    uint32_t len = 0;
    zq_rsa_encrypt(&g_keys, tlv, sizeof tlv, sealed, sizeof sealed, &len);
    for (auto _ : state) zq_rsa_decrypt(&g_keys, sealed, 128, out, sizeof out, &len);
}
BENCHMARK(BM_RsaPrivateDecrypt)->Unit(benchmark::kMicrosecond);

// This side's whole part of one negotiation, the peer played from prepared frames:
// negotiation request and response, both RSA pushes, both AES pushes and the ACKs.
void BM_Negotiation(benchmark::State &state) {
    setup_engine();
    const zq_rsa_keys_t *mine = zqvdmp_module_keys();
    for (auto _ : state) {
        zqvdmp_ctx_t *ctx = peer_ctx();
        zqvdmp_ctx_init(g_peer);
        ctx = peer_ctx();
        uint8_t b = 0x55;
        zqvdmp_send(const_cast<uint8_t *>(kPeer.data()), 0, &b, 1, 30, 1, quiet_handler, nullptr);  // nego req
        Bytes rsp{0x80, 0, 0x02, 0x60, 0, g_last[5], g_last[6], 0, 3, 0, 1, 1};
        deliver(rsp);  // we record suite 1 and push our key
        const Bytes own_push = g_own_push;
        // The peer pushes the same public key (played back), we answer with an AES push.
        Bytes push(own_push);
        push[5] = 0;
        push[6] = 1;
        deliver(push);
        // The peer's AES push answering ours, sealed under our own key.
        uint8_t tlv[19] = {1, 0, 16};
        uint8_t sealed[128];
        uint32_t len = 0;
        zq_rsa_encrypt(mine, tlv, sizeof tlv, sealed, sizeof sealed, &len);
        Bytes aes{0x80, 0, 0x03, 0x60, 0, own_push[5], own_push[6], 0, 130, 1, 1};
        aes.insert(aes.end(), sealed, sealed + 128);
        deliver(aes);
        Bytes ack{0x80, 0, 0x00, 0x60, 0, 0, 1, 0, 0};
        deliver(ack);
        if (ctx->state != ZQVDMP_STATE_READY) state.SkipWithError("negotiation did not complete");
        benchmark::DoNotOptimize(ctx->state);
    }
}
BENCHMARK(BM_Negotiation)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs)
            if (r.iterations > 0) ns[r.benchmark_name()] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto get = [&](const std::string &k) { return rep.ns.count(k) ? rep.ns[k] : 0.0; };
    for (const char *len : {"64", "512", "1400"}) {
        const double t = get(std::string("BM_RequestAndResponse/") + len);
        const double a = get(std::string("BM_BareAes/") + len);
        if (t > 0 && a > 0) std::printf("round trip / bare AES at %s bytes: %.1fx\n", len, t / a);
    }
    const double nego = get("BM_Negotiation"), enc = get("BM_RsaPublicEncrypt"), dec = get("BM_RsaPrivateDecrypt");
    // Our part of a negotiation seals two AES keys (ours, and the one the played-back
    // peer sends) and opens one.
    if (nego > 0 && enc > 0 && dec > 0) {
        const double rest = nego - 2 * enc - dec;
        std::printf("negotiation: RSA encrypt %.0f%%, RSA decrypt %.0f%%, rest %.0f%% of %.0f us; key generation "
                    "(once per process) = %.1f negotiations\n",
                    200 * enc / nego, 100 * dec / nego, 100 * rest / nego, nego / 1000,
                    get("BM_KeyGeneration/iterations:5") / nego);
    }
    benchmark::Shutdown();
    return 0;
}
