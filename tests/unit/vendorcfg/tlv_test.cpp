#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vendor_env.h"

namespace {

using namespace vtest;

const char *const kInfo = R"({"deviceinfo":{"facturerType":1,"hardwareVersion":"H","softwareVersion":"S","deviceType":"T"}})";

std::string quiet_log;
// GoogleTest allows one stdout capture at a time, so calls of quiet must not be nested. The result
// of f is passed through, which lets return code and text be checked from a single run.
int quiet(const std::function<int()> &f) {
    testing::internal::CaptureStdout();
    int rc = f();
    quiet_log = testing::internal::GetCapturedStdout();
    return rc;
}

// kStranger is in neither fixture's peer list, which is what makes it an unknown sender in the
// tests.
struct TlvOnController : testing::Test {
    Env env{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}, {kAgent2, I5_ROLE_AGENT}}};
};

// The last argument lays the agents' uci files over the controller's. The language checks rely on
// this root starting with the locale "de".
struct TlvOnAgent : testing::Test {
    Env env{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}, {kAgent2, I5_ROLE_AGENT}}, "agent"};
};

TEST_F(TlvOnController, SearchStoresTheInformationAndAnswersWithTheConfiguration) {
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_CONF_SEARCH, text_bytes(kInfo))); }), 0);
    auto sent = Env::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kAgent1);
    EXPECT_EQ(sent[0].type, ZQ_TYPE_CONF_RESPONSE);
    // The compared prefix is 22 characters long, enough to recognise the configuration JSON
    // without fixing its contents.
    EXPECT_EQ(sent[0].value.substr(0, 22), R"({"cwmp":{"enableCWMP":)");
    // The length field has to equal the length of the shared store, which shows that the store is
    // what was sent. The zero bytes that fill the last cipher block are not counted.
    EXPECT_EQ(sent[0].len, emesh_get_l_ZQConfig()->length);
    EXPECT_STREQ(env.dev(kAgent1)->software_version, "S");
    // A request is answered with the store as it is.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent2, record(ZQ_TYPE_CONF_REQUEST)); }), 0);
    sent = Env::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kAgent2);
    EXPECT_EQ(sent[0].len, emesh_get_l_ZQConfig()->length);
    // A device the host does not know yet is dropped.
    EXPECT_EQ(quiet([&] { return env.deliver(kStranger, record(ZQ_TYPE_CONF_SEARCH, text_bytes(kInfo))); }), -1);
    EXPECT_NE(quiet_log.find("can not find device"), std::string::npos);
    EXPECT_TRUE(Env::take().empty());
}

TEST_F(TlvOnController, RecordChecks) {
    // Type 6 is refused with two messages, one naming the unsupported type and one saying that the
    // record is ignored.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(6)); }), -1);
    EXPECT_NE(quiet_log.find("Zoquari Vendor Specific TLV TYPE(6) not support on Agent"), std::string::npos);
    EXPECT_NE(quiet_log.find("ZQ vendor specific TLV not supported, ZQ type(6), ignore"), std::string::npos);
    // The record has no value at all and only claims 4097 bytes, one above the limit of 4096, so
    // the length field alone must cause the refusal.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_CONF_REQUEST, {}, 4097)); }), -1);
    EXPECT_NE(quiet_log.find("unhandle len:4097 4096"), std::string::npos);
    // The key follows the controller: a record made with another key does not read.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_CONF_REQUEST), kAgent1); }), -1);
    // CBC works on 16-byte blocks, so 15 bytes cannot be a whole ciphertext and no record comes
    // out of them.
    EXPECT_EQ(quiet([&] { return env.deliver_cipher(kAgent1, Bytes(15, 1)); }), -1);
    EXPECT_NE(quiet_log.find("handle ZQ vendor specific TLV ERROR, zqTLVValue is null !!!"), std::string::npos);

    // The store's text travels whole up to 1464 bytes.
    emesh_zq_config_t *s = emesh_get_l_ZQConfig();
    // Filling 1465 bytes covers both lengths tried below. With the 8-byte header, a text of 1464
    // makes a record of 1472 bytes, exactly 92 blocks of 16; a text of 1465 makes 1473, which
    // would need a 93rd block and is refused.
    std::memset(s->text, 'x', 1465);
    s->length = 1464;
    EXPECT_EQ(quiet([&] { return sendZQConfigRspPacket(env.ctx(kAgent1)); }), 0);
    // at(0) throws if nothing was sent, so an empty outbox fails the test instead of reading past
    // the vector. The take also empties the outbox for the final check.
    ASSERT_EQ(Env::take().at(0).value, std::string(1464, 'x'));
    s->length = 1465;
    EXPECT_EQ(quiet([&] { return sendZQConfigRspPacket(env.ctx(kAgent1)); }), -1);
    EXPECT_NE(quiet_log.find("Failed to encrypt msg "), std::string::npos);
    // An empty store is refused too: the sender returns -1 and no record without a value goes out.
    s->length = 0;
    EXPECT_EQ(quiet([&] { return sendZQConfigRspPacket(env.ctx(kAgent1)); }), -1);
    EXPECT_EQ(quiet([&] { return sendZQConfigRspPacket(nullptr); }), -1);
    EXPECT_NE(quiet_log.find("to is NULL"), std::string::npos);
    EXPECT_TRUE(Env::take().empty());
}

// Searches of one agent within the same second: a repeat is answered from the store as
// built, without reading a setting again; a package changed in between is read afresh
// and its new value goes out.
TEST_F(TlvOnController, SearchWithinASecondOfAChangeGetsTheChange) {
    auto reads = [&] {
        size_t n = 0;
        for (auto &l : env.log()) n += l.rfind("uci get ", 0) == 0;
        return n;
    };
    auto search = [&] {
        EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_CONF_SEARCH, text_bytes(kInfo))); }), 0);
        auto sent = Env::take();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent[0].value;
    };
    const std::string first = search();
    EXPECT_NE(first.find("\"ledCtr\":{\"masterEnable\":1}"), std::string::npos) << first;
    const size_t built = reads();
    ASSERT_GT(built, 0u);
    EXPECT_EQ(search(), first);
    EXPECT_EQ(reads(), built) << "a repeat is answered from the store";

    env.write("etc/config/ledctrl", "\nconfig ledctrl 'GENERAL'\n\toption main_enable 'off'\n\toption enable 'off'\n");
    const std::string changed = search();
    EXPECT_GT(reads(), built);
    EXPECT_NE(changed.find("\"ledCtr\":{\"masterEnable\":0}"), std::string::npos) << changed;
}

TEST_F(TlvOnController, SendersAndTheRenew) {
    EXPECT_EQ(quiet(sendZQConfigSearchPacket), -1);
    EXPECT_NE(quiet_log.find("controller can not send  ZQ_TYPE_CONF_SEARCH"), std::string::npos);
    ASSERT_EQ(quiet(sendZQConfigRenewPacket), 0);
    EXPECT_NE(quiet_log.find("--> CMDU_TYPE_VENDOR_SPCIFIC ZQ_TYPE_CONF_RENEW"), std::string::npos);
    ASSERT_EQ(quiet([&] { return sendZQAPDevRebootPacket(env.ctx(kAgent2)); }), 0);
    auto sent = Env::take();
    ASSERT_EQ(sent.size(), 2u);
    // The renew is addressed to the multicast address with an empty value, so one message serves
    // the agents together, while the reboot goes to one device.
    EXPECT_EQ(sent[0].to, kMulticast);
    EXPECT_EQ(sent[0].type, ZQ_TYPE_CONF_RENEW);
    EXPECT_EQ(sent[0].len, 0u);
    EXPECT_EQ(sent[1].to, kAgent2);
    EXPECT_EQ(sent[1].type, ZQ_TYPE_REBOOT_DEV);
    // The value is the target's six raw address bytes, not text. The receiving agent compares them
    // with its own address, as the reboot cases on the agent side show.
    EXPECT_EQ(sent[1].value, std::string(kAgent2.begin(), kAgent2.end()));
}

// Who may send what: each message from the controller, from another agent and from a
// device the host does not know, as the device that receives it judges.
TEST_F(TlvOnAgent, SenderRefusalTable) {
    // rc is what the handler must return. The last two rows expect 0 because the controller may
    // send them, yet they must have no effect here: one names a device that is not listed, the
    // other a device that is not this one.
    struct Case {
        const char *what;
        Mac from;
        Bytes rec;
        int rc;
    } cases[] = {
        {"renew from agent", kAgent2, record(ZQ_TYPE_CONF_RENEW), -1},
        {"renew from unknown", kStranger, record(ZQ_TYPE_CONF_RENEW), -1},
        {"response from agent", kAgent2, record(ZQ_TYPE_CONF_RESPONSE, text_bytes(R"({"language":{"currentLanguage":"fr"}})")), -1},
        {"response from unknown", kStranger, record(ZQ_TYPE_CONF_RESPONSE, text_bytes(R"({"language":{"currentLanguage":"fr"}})")), -1},
        {"remove of self from agent", kAgent2, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent1)), -1},
        {"remove of self from unknown", kStranger, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent1)), -1},
        {"remove of the controller", kCtrl, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kCtrl)), -1},
        {"reboot from agent", kAgent2, record(ZQ_TYPE_REBOOT_DEV, mac_bytes(kAgent1)), -1},
        {"reboot from unknown", kStranger, record(ZQ_TYPE_REBOOT_DEV, mac_bytes(kAgent1)), -1},
        {"ack from controller", kCtrl, record(ZQ_TYPE_VENDOR_ACK), -1},
        {"ack from agent", kAgent2, record(ZQ_TYPE_VENDOR_ACK), -1},
        {"ack from unknown", kStranger, record(ZQ_TYPE_VENDOR_ACK), -1},
        {"search on an agent", kCtrl, record(ZQ_TYPE_CONF_SEARCH, text_bytes(kInfo)), -1},
        {"request on an agent", kCtrl, record(ZQ_TYPE_CONF_REQUEST), -1},
        {"remove of an unknown device", kCtrl, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kStranger)), 0},
        {"reboot of another device", kCtrl, record(ZQ_TYPE_REBOOT_DEV, mac_bytes(kAgent2)), 0},
    };
    // All rows share one Env, so an effect of an earlier row would still be visible in later ones.
    // Clearing the command log for each row ties a logged "reboot" to the row that caused it.
    for (auto &c : cases) {
        env.clear_log();
        EXPECT_EQ(quiet([&] { return env.deliver(c.from, c.rec); }), c.rc) << c.what << "\n" << quiet_log;
        EXPECT_TRUE(Env::take().empty()) << c.what;
        // The response rows carry "fr", so the locale would no longer be "de" if one of them had
        // been applied.
        EXPECT_EQ(env.uci("locale.sysinfo.locale"), "de") << c.what;
        // A remove naming this device arms the reset timer when the controller sends it, so a null
        // timer shows that the same record from another sender did nothing.
        EXPECT_EQ(zq_vendor_reset_timer, nullptr) << c.what;
        // Covers the row in which the controller asks for its own removal: an agent must not lose
        // its controller that way.
        EXPECT_NE(env.dev(kCtrl), nullptr) << c.what;
        EXPECT_NE(env.dev(kAgent2), nullptr) << c.what;
        for (auto &l : env.log()) EXPECT_NE(l, "reboot") << c.what;
    }
}

TEST_F(TlvOnAgent, FromTheControllerEachMessageActs) {
    // Renew: a request goes back to the controller.
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, record(ZQ_TYPE_CONF_RENEW)); }), 0);
    // The renew carries no configuration. It makes the agent ask with a request, and the
    // controller's response to such a request brings the content.
    auto sent = Env::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kCtrl);
    EXPECT_EQ(sent[0].type, ZQ_TYPE_CONF_REQUEST);
    // Response: applied.
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, record(ZQ_TYPE_CONF_RESPONSE, text_bytes(R"({"language":{"currentLanguage":"fr"}})"))); }), 0);
    EXPECT_EQ(env.uci("locale.sysinfo.locale"), "fr");
    // Search: the device information of getfirm goes to the controller.
    ASSERT_EQ(quiet(sendZQConfigSearchPacket), 0);
    sent = Env::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kCtrl);
    EXPECT_EQ(sent[0].type, ZQ_TYPE_CONF_SEARCH);
    EXPECT_NE(sent[0].value.find("\"softwareVersion\":\"V1.0.0 bench\""), std::string::npos) << sent[0].value;
    // Env::take cuts the value to the bytes present, so a length field larger than the record
    // would show up here as a difference.
    EXPECT_EQ(sent[0].len, sent[0].value.size());
    // Reboot of the own device: the system command.
    env.clear_log();
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, record(ZQ_TYPE_REBOOT_DEV, mac_bytes(kAgent1))); }), 0);
    auto log = env.log();
    // The log was emptied just before the delivery, so the entry can only come from this reboot
    // message.
    EXPECT_NE(std::find(log.begin(), log.end(), "reboot"), log.end());
    // Remove of another known device: the host forgets it.
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent2))); }), 0);
    EXPECT_NE(quiet_log.find("delete device 02:A2:00:00:00:03"), std::string::npos) << quiet_log;
    // The lookup goes by address and returns null once the device is gone. Its record and context
    // were freed by the delete hook that Env installs.
    EXPECT_EQ(env.dev(kAgent2), nullptr);
    // The agents do not send what only a controller sends.
    EXPECT_EQ(quiet(sendZQConfigRenewPacket), -1);
    EXPECT_EQ(quiet([&] { return sendZQAPDevRemovePacket(env.ctx(kCtrl)); }), -1);
    EXPECT_NE(quiet_log.find("agent can not send  ZQ_TYPE_REMOVE_DEV"), std::string::npos);
    EXPECT_EQ(quiet([&] { return sendZQAPDevRebootPacket(env.ctx(kCtrl)); }), -1);
    // The outbox was last emptied after the search, so this also shows that neither the reboot nor
    // the remove of another device is acknowledged.
    EXPECT_TRUE(Env::take().empty());
}

// The first remove arrives at 0 ms and arms the timer for 3000 ms; the repeat arrives at 1000 ms.
// The repeat must be acknowledged again without moving or doubling the reset.
TEST_F(TlvOnAgent, RemoveOfTheOwnDeviceAcknowledgesAndResetsOnce3000msLater) {
    const Bytes rm = record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent1));
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, rm); }), 0);
    ASSERT_NE(zq_vendor_reset_timer, nullptr);
    env.clock.advance(1000);
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, rm); }), 0);
    auto sent = Env::take();
    ASSERT_EQ(sent.size(), 2u);
    for (auto &s : sent) {
        EXPECT_EQ(s.to, kCtrl);
        EXPECT_EQ(s.type, ZQ_TYPE_VENDOR_ACK);
    }
    const fs::path request = fs::path(env.root()) / "var/run/zqmap-restart";
    // 1000 + 1999 = 2999 ms since the first remove, one short of the reset. A timer restarted by
    // the repeat would fire only at 4000 ms and fail the check after the next step.
    quiet([&] { return env.clock.advance(1999); });
    EXPECT_FALSE(fs::exists(request));
    quiet([&] { return env.clock.advance(1); });
    EXPECT_EQ(zq_vendor_reset_timer, nullptr);
    EXPECT_EQ(env.read("var/run/zqmap-restart"), "factory\n");
    // With the request file deleted, a second reset would create it again, so its absence after
    // another 10000 ms proves that the repeat armed nothing.
    fs::remove(request);
    quiet([&] { return env.clock.advance(10000); });
    EXPECT_FALSE(fs::exists(request)) << "one reset only";
}

TEST_F(TlvOnAgent, RemoveOfTheOwnDeviceWithoutAResetTimerIsNotAcknowledged) {
    const Bytes rm = record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent1));
    // Only the next timer is refused. The first remove therefore fails, and the repeat further
    // down succeeds without any other change.
    zqhost::manual::refuse_timers(1);
    EXPECT_EQ(quiet([&] { return env.deliver(kCtrl, rm); }), -1);
    EXPECT_NE(quiet_log.find("no timer for the reset, not acknowledged"), std::string::npos);
    EXPECT_EQ(zq_vendor_reset_timer, nullptr);
    EXPECT_TRUE(Env::take().empty()) << "an ACK would make the controller drop a device that never resets";
    // The controller's repeat finds a timer this time.
    ASSERT_EQ(quiet([&] { return env.deliver(kCtrl, rm); }), 0);
    EXPECT_NE(zq_vendor_reset_timer, nullptr);
    ASSERT_EQ(Env::take().size(), 1u);
}

TEST_F(TlvOnController, AckOnlyFromADeviceThatWasAskedToLeave) {
    i5_dm_device_t *a1 = env.dev(kAgent1);
    // Unasked: refused, the device stays listed.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_VENDOR_ACK)); }), -1);
    // The flag marks an accepted acknowledgement, so it must stay clear after a refused one.
    EXPECT_EQ(a1->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED, 0u);
    // Sending the remove is what makes a later acknowledgement from this device acceptable. The
    // same ACK was refused above and returns 0 below.
    ASSERT_EQ(quiet([&] { return sendZQAPDevRemovePacket(env.ctx(kAgent1)); }), 0);
    auto sent = Env::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, ZQ_TYPE_REMOVE_DEV);
    EXPECT_EQ(sent[0].value, std::string(kAgent1.begin(), kAgent1.end()));
    // Another agent cannot answer for it.
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent2, record(ZQ_TYPE_VENDOR_ACK)); }), -1);
    EXPECT_EQ(env.dev(kAgent2)->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED, 0u);
    EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(ZQ_TYPE_VENDOR_ACK)); }), 0);
    // Accepting the acknowledgement sets the flag but does not delete the device, which is still
    // found at the end of the test.
    EXPECT_NE(a1->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED, 0u);
    // Messages only agents take are ignored here.
    for (uint8_t t : {ZQ_TYPE_CONF_RESPONSE, ZQ_TYPE_CONF_RENEW, ZQ_TYPE_REMOVE_DEV, ZQ_TYPE_REBOOT_DEV}) {
        // The value is the controller's own address, so a remove or reboot that got through would
        // name the device under test.
        EXPECT_EQ(quiet([&] { return env.deliver(kAgent1, record(t, mac_bytes(kCtrl))); }), -1) << int(t);
        EXPECT_NE(quiet_log.find("controller ignore handle"), std::string::npos) << quiet_log;
    }
    EXPECT_NE(env.dev(kAgent1), nullptr);
}

}  // namespace
