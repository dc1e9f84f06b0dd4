// Paths with a line of their own for a buffer that cannot be had print it when that
// allocation fails: each call runs once for every n with its n-th allocation failing.
#include <cstdlib>
#include <functional>
#include <string>

#include "unit/hardening/alloc_seam.h"
#include "unit/vendorcfg/vendor_env.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/zq_vendor.h"

namespace {

using namespace vtest;

// Everything the call printed over all its failing runs.
std::string printed_on_failures(const std::function<void()> &run) {
    std::string all;
    for (long n = 1; n < 20000; ++n) {
        testing::internal::CaptureStdout();
        seam::arm(n);
        try {
            run();
        } catch (...) {  // the inner helpers leave it to their entries (guarded elsewhere)
        }
        seam::disarm();
        std::fflush(stdout);
        all += testing::internal::GetCapturedStdout();
        if (!seam::failed()) break;
    }
    return all;
}

TEST(AllocationLines, EachPathPrintsItsOwnLine) {
    Env env{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    char *priv = nullptr, *pub = nullptr;
    ASSERT_EQ(em_RSA_key_generate(&priv, &pub), 0);
    Bytes text(300, 'c'), sealed(2048), opened(2048);
    const int n = em_RSA_public_encrypt(text.data(), 300, pub, sealed.data(), 2048);
    ASSERT_EQ(n, 384);
    const std::string key = std::string(kPrefix) + "0";
    uint32_t len = 0;
    const struct {
        const char *what;
        std::function<void()> run;
        std::string line;
    } cases[] = {
        {"RSA chunked encryption", [&] { em_RSA_public_encrypt(text.data(), 300, pub, sealed.data(), 2048); },
         "[em_RSA_public_encrypt, "},
        {"RSA chunked decryption", [&] { em_RSA_private_decrypt(sealed.data(), 384, priv, opened.data(), 2048); },
         "[em_RSA_private_decrypt, "},
        {"AES encryption", [&] { zqv::zq1905_aes_encrypt(text.data(), 32, key.c_str(), &len, sealed.data(), 2048); },
         "Failed to alloc out. "},
        {"AES decryption", [&] { zqv::zq1905_aes_decrypt(sealed.data(), 32, key.c_str(), opened.data(), 2048, &len); },
         "Failed to alloc out. "},
        {"configuration search", [] { sendZQConfigSearchPacket(); }, "pOutStr malloc error"},
    };
    for (const auto &c : cases) {
        const std::string out = printed_on_failures(c.run);
        const size_t at = out.find(c.line);
        EXPECT_NE(at, std::string::npos) << c.what << ":\n" << out;
        if (c.line.front() == '[' && at != std::string::npos) {
            EXPECT_NE(out.find("]malloc fail\n", at), std::string::npos) << c.what << ":\n" << out;
        }
    }
    std::free(priv);
    std::free(pub);
}

// "[function, line] createRSA fail", with its space, when the public key text is no key.
TEST(AllocationLines, CreateRsaLineOfTheKeyTexts) {
    char n[300], e[300];
    uint32_t ns = sizeof n, es = sizeof e;
    testing::internal::CaptureStdout();
    EXPECT_EQ(em_RSA_get_ne_from_public_key("not a key", n, &ns, e, &es), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[em_RSA_get_ne_from_public_key, "), std::string::npos) << out;
    EXPECT_NE(out.find("] createRSA fail\n"), std::string::npos) << out;
}

}  // namespace
