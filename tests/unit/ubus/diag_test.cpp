// "show" questions and dumps, and "send1905" with value files inside and outside their
// directory.
#include "rest_env.h"
#include "zqmap/zq_vendor.h"

namespace zqtest {
namespace {

using devrec::mac;
namespace dm = zqhost::dm;

// "show" gives a bare failure, whereas "send1905" and "notify" add a reason through failed().
const Ops kFailed = {"string result=failed"};

// Sets up an own device with a 2.4 GHz and a 6 GHz interface, a controller as peer, and the
// directory for value files. Tests ask through show() and send(), then compare the reply, the
// printed text or the calls captured at the 1905 host.
class Diag : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        self_ = dm::create_self(mac(0, 1), I5_ROLE_AGENT);
        i5_dm_interface_t *ra0 = dm::add_interface(self_, mac(2, 0), "ra0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
        dm::add_bss(ra0, mac(2, 1), "home");
        // An SSID that itself contains a comma. If a lookup ever took "home,guest" whole, it would
        // answer 02:00:00:00:02:02 and not 02:00:00:00:02:01.
        dm::add_bss(ra0, mac(2, 2), "home,guest");
        dm::add_interface(self_, mac(3, 0), "rai0", I5_MEDIA_TYPE_WIFI_AX, I5_BAND_6G);
        // This address is the default destination of send(), which needs a known device to get
        // past the lookup.
        peer_ = dm::add_device(mac(0, 9), I5_ROLE_CONTROLLER, nullptr);
        devrec::fs::create_directories(path("tmp/send1905"));
    }
    // Always writes a param, even an empty one; tests of a missing param call the handler with
    // their own JSON.
    Outcome show(const char *module, const char *param) {
        const std::string args = std::string(R"({"module":")") + module + R"(","param":")" + param + "\"}";
        return call_handler(map_show, "show", args.c_str());
    }
    // The type is pasted in without quotes, so it arrives as a JSON number. The file name is not
    // escaped.
    Outcome send(const char *type, const std::string &file, const char *dst = "02:00:00:00:00:09") {
        const std::string args = std::string(R"({"dstalmac":")") + dst + R"(","msgtype":)" + type +
                                 R"(,"msgvalfile":")" + file + "\"}";
        return call_handler(map_send_1905_message, "send1905", args.c_str());
    }
    // Taking a std::string lets a file hold NUL bytes.
    void value(const std::string &name, const std::string &bytes) {
        devrec::write_file(path("tmp/send1905/" + name), bytes);
    }
    static Ops failed(const char *reason) { return {"string result=failed", std::string("string reason=") + reason}; }
    // The id is part of the reply, so each expected value also counts the messages sent so far in
    // the test.
    static Ops sent(int mid) { return {"string result=success", "int16 mid=" + std::to_string(mid)}; }
    int mid() const { return ieee1905_get_i5_config()->last_message_identifier; }

    // Notify changes the flags of this record to switch the own device between controller and
    // agent.
    i5_dm_device_t *self_ = nullptr;
    i5_dm_device_t *peer_ = nullptr;
};

TEST_F(Diag, ShowQuestions) {
    // An unknown interface or module gives an empty result, while a failed bssid or band lookup
    // gives "failed". The MAC may come with or without colons. In "020000000200,home,guest" the
    // SSID ends at the second comma, so "home" is looked up.
    const Case cases[] = {
        {"ifmac", R"({"module":"ifmac","param":"rai0"})", true, {"string result=02:00:00:00:03:00"}},
        {"ifmac unknown", R"({"module":"ifmac","param":"wl0"})", true, {"string result="}},
        {"bssid", R"({"module":"bssid","param":"02:00:00:00:02:00,home"})", true, {"string result=02:00:00:00:02:01"}},
        {"bssid, a further comma ends the ssid", R"({"module":"bssid","param":"020000000200,home,guest"})", true,
         {"string result=02:00:00:00:02:01"}},
        {"bssid without comma", R"({"module":"bssid","param":"02:00:00:00:02:00"})", true, kFailed},
        {"bssid, unknown ssid", R"({"module":"bssid","param":"02:00:00:00:02:00,work"})", true, kFailed},
        {"bssid, bad mac", R"({"module":"bssid","param":"02:00,home"})", true, kFailed},
        {"almac", R"({"module":"almac","param":""})", true, {"string result=02:00:00:00:00:01"}},
        {"band 2g", R"({"module":"band","param":"02:00:00:00:02:00"})", true, {"string result=2g"}},
        {"band 6g reads 5g", R"({"module":"band","param":"02:00:00:00:03:00"})", true, {"string result=5g"}},
        {"band, no interface", R"({"module":"band","param":"02:00:00:00:04:00"})", true, kFailed},
        {"other module", R"({"module":"led","param":""})", true, {"string result="}},
        {"no param", R"({"module":"almac"})", true, kFailed},
        {"not a table", R"([1])", true, kFailed},
    };
    for (const Case &c : cases) expect_case(map_show, "show", c);
}

// The param is split on a copy: the caller's message stays as it came.
TEST_F(Diag, ShowLeavesTheMessageAlone) {
    // The param has two commas, so splitting it in place would damage the text at one or both of
    // them.
    zqtest::Message msg(R"({"module":"bssid","param":"02:00:00:00:02:00,home,x"})");
    const auto before = ops_of(msg.get());
    // call_handler takes JSON text, but this test must look at the very message the handler got.
    // It therefore records the reply itself and calls map_show directly.
    RecordingReply rec;
    ScopedReply scope(rec);
    ubus_request_data req{};
    map_show(nullptr, &zq::ubus::map_object(), &req, "show", msg.get());
    EXPECT_EQ(rec.sent.back(), (Ops{"string result=02:00:00:00:02:01"}));
    EXPECT_EQ(ops_of(msg.get()), before);
}

TEST_F(Diag, ShowLevels) {
    MapTraceInit();
    // Thirteen levels, each 1 after MapTraceInit.
    EXPECT_EQ(show("map_trace", "").reply, (Ops{"string result=1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1"}));
    // The host's 22 levels, every number whole however long.
    for (int m = 0; m < I5_TRACE_MODULE_NUM; ++m) i5TraceSet(m, -2000000000, 0, 0);
    std::string want = "string result=";
    for (int m = 0; m < I5_TRACE_MODULE_NUM; ++m) want += std::string(m ? ", " : "") + "-2000000000";
    EXPECT_EQ(show("1905_trace", "").reply, (Ops{want}));
}

TEST_F(Diag, ShowDumps) {
    // The dump goes to standard output and the caller gets just an empty result, so text and reply
    // are checked separately.
    std::string out = captured([&] { EXPECT_EQ(show("topo", "x").reply, (Ops{"string result="})); });
    EXPECT_NE(out.find("\ndevice[02:00:00:00:00:01] Interface:2  LegNEIGHBOR:0  1905NEIGHBOR:0  Bridging:0  , "
                       "[NotAutoConfiged]\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("            BSS:  home  [02:00:00:00:02:01]  ifname:"), std::string::npos) << out;
    // The peer's line ends without the "[NotAutoConfiged]" mark that the own device's line
    // carries.
    EXPECT_NE(out.find("\ndevice[02:00:00:00:00:09] Interface:0  LegNEIGHBOR:0  1905NEIGHBOR:0  Bridging:0  \n"),
              std::string::npos)
        << out;
    out = captured([&] { show("white_client_list", ""); });
    // The host prints these two lists, so the test checks that its function was called, not what
    // was printed.
    EXPECT_EQ(zqhost::captures_of("i5GlueShowConfigPrivateWhiteClientList").size(), 1u);
    show("private_bh_list", "");
    EXPECT_EQ(zqhost::captures_of("i5GlueShowPrivateBackhaulInterfaceList").size(), 1u);
    // Without a param, nothing is printed.
    out = captured([&] { call_handler(map_show, "show", R"({"module":"topo"})"); });
    EXPECT_EQ(out.find("device["), std::string::npos);
}

TEST_F(Diag, SendTypes) {
    // Seven bytes with a NUL in the middle. The preference report is sent as text up to that NUL,
    // so "abc" is all that arrives.
    value("pref", std::string("abc\0def", 7));
    // Twelve bytes, read as two MACs. The host call takes them in the other order: the second half
    // of the file is macs[1], the first half macs[2].
    value("cap", "\x01\x02\x03\x04\x05\x06\x11\x12\x13\x14\x15\x16");
    // The first byte is passed to the host as a number of its own and the other four as the
    // payload. The escape ends at X, which is not a hex digit.
    value("hld", "\x85XYZW");
    // "mid": the id the host gave the message just sent.
    EXPECT_EQ(send("32773", "pref").reply, sent(1));  // 0x8005
    // 0x8005 + 65536 = 98309, which is 0x8005 again once cut to 16 bits. The full path of a file
    // in the directory works like its bare name.
    EXPECT_EQ(send(std::to_string(0x8005 + 65536).c_str(), "/tmp/send1905/pref").reply, sent(2));
    EXPECT_EQ(send("32777", "cap").reply, sent(3));  // 0x8009
    EXPECT_EQ(send("32792", "hld").reply, sent(4));  // 0x8018
    // Type 2 doesn't use the value file, so a missing one does no harm.
    EXPECT_EQ(send("2", "no-such-file").reply, sent(5));
    EXPECT_EQ(mid(), 5);

    auto pref = zqhost::captures_of("i5MessageChannelPreferenceReportSendUnsolicited");
    ASSERT_EQ(pref.size(), 2u);
    EXPECT_EQ(pref[0].macs[0], mac(0, 9));
    EXPECT_EQ(pref[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
    auto cap = zqhost::captures_of("i5MessageClientCapabilityQuerySend");
    ASSERT_EQ(cap.size(), 1u);
    EXPECT_EQ(cap[0].macs[1], (zqhost::Mac{0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    EXPECT_EQ(cap[0].macs[2], (zqhost::Mac{1, 2, 3, 4, 5, 6}));
    auto hld = zqhost::captures_of("i5MessageHigherLayerDataMessageSend");
    ASSERT_EQ(hld.size(), 1u);
    // The byte arrives sign-extended: 0x85 is 133 unsigned but -123 as int8_t.
    EXPECT_EQ(hld[0].ints[1], static_cast<int8_t>(0x85));
    EXPECT_EQ(hld[0].data, (std::vector<uint8_t>{'X', 'Y', 'Z', 'W'}));
    auto topo = zqhost::captures_of("i5MessageRawTopologyQuerySend");
    ASSERT_EQ(topo.size(), 1u);
    EXPECT_EQ(topo[0].ints[1], 1);
    EXPECT_EQ(topo[0].ints[2], 2);
}

TEST_F(Diag, SendRefusals) {
    // One byte short of the two MACs a capability query needs.
    value("short", "\x01\x02\x03\x04\x05\x06\x11\x12\x13\x14\x15");
    value("empty", "");
    value("ok", "x");
    devrec::write_file(path("tmp/outside"), "secret");
    // The target exists and has content, so this row fails because of the link and not for want of
    // data.
    devrec::fs::create_symlink(path("tmp/outside"), path("tmp/send1905/link"));
    devrec::fs::create_directories(path("tmp/send1905/sub"));
    devrec::write_file(path("tmp/send1905/sub/f"), "x");
    struct Row {
        const char *name;
        const char *type;
        std::string file;
        Ops reply;
    };
    // One reason covers every file problem, so a caller can't tell a file outside the directory
    // from a missing one. "/tmp/send1905/../outside" begins with the permitted path, so comparing
    // the prefix alone would let it through. "sub/f" is a regular file below the directory, yet
    // only names directly in it are accepted.
    const Row rows[] = {
        {"no file", "32773", "nothere", failed("Read file failed")},
        {"empty file", "32773", "empty", failed("Read file failed")},
        {"capability query of 11 bytes", "32777", "short", failed("Read file failed")},
        {"outside the directory", "32773", "/tmp/outside", failed("Read file failed")},
        {"climbing out", "32773", "../outside", failed("Read file failed")},
        {"climbing out under the path", "32773", "/tmp/send1905/../outside", failed("Read file failed")},
        {"symlink inside", "32773", "link", failed("Read file failed")},
        {"a directory", "32773", "sub", failed("Read file failed")},
        {"nested path", "32773", "sub/f", failed("Read file failed")},
        {"unknown type", "5", "ok", failed("msgtype is not support")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(send(r.type, r.file).reply, r.reply);
    }
    // Type 2 needs no file, so the device lookup is the only step left to fail. A well-formed
    // unknown address and a text that is no address get the same answer.
    EXPECT_EQ(send("2", "ok", "02:00:00:00:00:08").reply, failed("Device not found"));
    EXPECT_EQ(send("2", "ok", "nonsense").reply, failed("Device not found"));
    const Case cases[] = {
        {"missing field", R"({"dstalmac":"02:00:00:00:00:09","msgtype":2})", true, failed("invalied params")},
        {"type as text", R"({"dstalmac":"02:00:00:00:00:09","msgtype":"2","msgvalfile":"x"})", true,
         failed("invalied params")},
    };
    for (const Case &c : cases) expect_case(map_send_1905_message, "send1905", c);
    // A refusal must also send nothing, whatever its reply says.
    for (const char *s : {"i5MessageChannelPreferenceReportSendUnsolicited", "i5MessageClientCapabilityQuerySend",
                          "i5MessageRawTopologyQuerySend"})
        EXPECT_TRUE(zqhost::captures_of(s).empty()) << s;
}

TEST_F(Diag, Notify) {
    self_->flags = I5_ROLE_CONTROLLER;  // only a controller sends the renew
    devrec::fs::create_directories(path("etc/zqmap"));
    devrec::write_file(path("etc/zqmap/settings"),
                       "vendor.key_prefix=zqBench#Mesh-01\nvendor.iv=5a716d6170426e636849763132333435\n");
    // The answers are used up in the order of the uci commands checked below. "on" becomes 1,
    // "22:30" becomes 22 * 60 + 30 = 1350 and "07:00" becomes 7 * 60 = 420; the newlines are there
    // because real command output ends with one.
    runner_.answers = {std::string("on\n"), std::string("22:30\n"), std::string("07:00\n")};
    EXPECT_EQ(call_handler(map_send_renew_message, "notify", R"({"confname":"ledSchedule"})").reply, sent(1));
    // Built from text and length together, so the comparison does not depend on a terminator.
    const std::string store(emesh_get_l_ZQConfig()->text, emesh_get_l_ZQConfig()->length);
    EXPECT_EQ(store, R"({"ledSchedule":{"ledEnable":1,"startTime":1350,"endTime":420}})");
    EXPECT_EQ(commands(), (std::vector<std::string>{"uci get ledpm.leds.enable", "uci get ledpm.leds.time_start",
                                                    "uci get ledpm.leds.time_end"}));
    // A name not in the table: the store stays, the renew goes out all the same.
    EXPECT_EQ(call_handler(map_send_renew_message, "notify", R"({"confname":"ledschedule"})").reply, sent(2));
    // Names are matched with regard to case: "ledschedule" is not "ledSchedule".
    EXPECT_EQ(std::string(emesh_get_l_ZQConfig()->text, emesh_get_l_ZQConfig()->length), store);
    auto renews = zqhost::captures_of("ieee1905_send_vendor_specific_msg");
    ASSERT_EQ(renews.size(), 2u);
    // The renew goes to the IEEE 1905 multicast address, not to a single device.
    EXPECT_EQ(renews[0].macs[0], (zqhost::Mac{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13}));
    const Case cases[] = {
        {"no confname", R"({"name":"cwmp"})", true, failed("invalied params")},
        {"confname not text", R"({"confname":3})", true, failed("invalied params")},
    };
    for (const Case &c : cases) expect_case(map_send_renew_message, "notify", c);
    // On an agent the renew is refused, and the reply still says success.
    self_->flags = I5_ROLE_AGENT;
    // The reply repeats the host's last message id, which stays at 2 because nothing was sent.
    EXPECT_EQ(call_handler(map_send_renew_message, "notify", R"({"confname":"x"})").reply, sent(2));
}

TEST_F(Diag, ReadFile) {
    char buf[8];
    devrec::write_file(path("tmp/f"), "123456789");
    // The limit of 7 leaves the eighth byte of buf for the terminator, which the function writes
    // itself: buf starts uninitialised and is then read as a string. Of the nine bytes in the file
    // the last two are dropped without an error. The path is taken inside the test's device root.
    EXPECT_EQ(map_read_file("/tmp/f", buf, 7), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(map_read_file("/tmp/none", buf, 7), -1);
    EXPECT_EQ(map_read_file(nullptr, buf, 7), -1);
    // A directory fails like a missing file or a null path, with -1.
    EXPECT_EQ(map_read_file("/tmp", buf, 7), -1);
}

}  // namespace
}  // namespace zqtest
