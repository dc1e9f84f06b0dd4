// A peer's text holding a line break cannot start a line of its own in the log: the text
// goes through each receive path that logs what it was sent, with every trace level up.
#include <string>

#include "unit/preconfig/precfg_env.h"
#include "unit/vendorcfg/vendor_env.h"
#include "unit/zqcomp/comp_env.h"

namespace {

// In JSON, and as the bytes it stands for.
const std::string kForgedJson = R"(x\nFORGED>>[main,1] %s%d%x)";
// Here \n is a real line break, while the raw literal above keeps a backslash and an n for the
// JSON parser to decode. The conversion specifiers would be expanded if the text were used as a
// format string.
const std::string kForged = "x\nFORGED>>[main,1] %s%d%x";

void all_levels() {
    for (auto &l : MapTraceModules) l = 4;
}

void expect_no_forged_line(const std::string &out, const char *what) {
    // Requires the text to be logged with its break written as the four characters \x0A. Without
    // this check, a path that logged nothing would pass the next one.
    EXPECT_NE(out.find("x\\x0AFORGED>>[main,1] %s%d%x"), std::string::npos) << what << ":\n" << out.substr(0, 3000);
    const size_t at = out.find("\nFORGED");
    // The message is built only on failure, when at is a real position: a hit at 1000 prints from
    // 700. With npos the substr would throw.
    EXPECT_EQ(at, std::string::npos) << what << ":\n" << out.substr(at > 300 ? at - 300 : 0, 600);
}

TEST(ForgedLines, VendorRecordsAndComponentMessages) {
    {
        using namespace vtest;
        Env env{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
        all_levels();
        const std::string f = "\"" + kForgedJson + "\"";
        const std::string conf = "{\"sntpConfig\":{\"NTPServer1\":" + f + ",\"NTPServer2\":" + f +
                                 ",\"localTimeZone\":" + f + "},\"language\":{\"currentLanguage\":" + f +
                                 "},\"cwmp\":{\"URL\":" + f + ",\"username\":" + f + ",\"X_ZQ_connReqPath\":" + f + "}}";
        testing::internal::CaptureStdout();
        env.deliver(kCtrl, record(ZQ_TYPE_CONF_RESPONSE, text_bytes(conf)));
        // Stdio may still hold log text in its buffer, so it is flushed before the capture is
        // read.
        std::fflush(stdout);
        expect_no_forged_line(testing::internal::GetCapturedStdout(), "vendor configuration");
    }
    {
        using namespace vtest;
        Env env{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
        all_levels();
        const std::string f = "\"" + kForgedJson + "\"";
        // The forged text is placed inside the JSON values and again, raw, after the closing
        // brace.
        const std::string info = "{\"deviceinfo\":{\"facturerType\":1,\"hardwareVersion\":" + f +
                                 ",\"softwareVersion\":" + f + ",\"deviceType\":" + f + "}}\n" + kForged;
        testing::internal::CaptureStdout();
        env.deliver(kAgent1, record(ZQ_TYPE_CONF_SEARCH, text_bytes(info)));
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const size_t at = out.find("\nFORGED");
        // Only the absence of a forged line is checked here; this case does not require the text
        // to be logged at all.
        EXPECT_EQ(at, std::string::npos) << out.substr(at > 300 ? at - 300 : 0, 600);
    }
    {
        using namespace comptest;
        Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
        node.synced(kAgent1);
        all_levels();
        testing::internal::CaptureStdout();
        // This body is not JSON, so the raw bytes are sent.
        node.request(kAgent1, msg(ZQCOMP_TYPE_LED, 1, 1, kForged));
        std::fflush(stdout);
        expect_no_forged_line(testing::internal::GetCapturedStdout(), "component message");
    }
}

class ForgedOnboarding : public pctest::Device {};

TEST_F(ForgedOnboarding, ApInformationAndKey) {
    set_role("controller");
    ASSERT_EQ(map_start_pre_config(), 0);
    all_levels();
    testing::internal::CaptureStdout();
    pctest::send_from(pctest::kPeer, PRECFG_MSG_APINFO, pctest::text_body("{\"sn\":\"" + kForgedJson + "\"}" + kForged));
    pctest::send_from(pctest::kPeer, PRECFG_MSG_RSAKEY,
                      pctest::text_body("{\"rsaPubKey_e\":\"" + kForgedJson + "\",\"rsaPubKey_n\":\"" + kForgedJson + "\"}"));
    std::fflush(stdout);
    // Both messages share one capture: a forged line from either fails the test, while the escaped
    // form needs to appear just once.
    expect_no_forged_line(testing::internal::GetCapturedStdout(), "onboarding");
}

}  // namespace
