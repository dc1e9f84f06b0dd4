// "brglistener" and "wps_listener": the sniffer calls, and WPS poll timelines over canned
// hostapd_cli states on the manual clock.
#include "rest_env.h"
#include "zqmap/map_files.h"

namespace zqtest {
namespace {

// The expected ops of a case whose handler returns without answering; such a case also has false
// in the field before it.
const Ops kNoReply = {};

// Builds the text a poll parses, one line for the state and one for the last result. It ends in a
// newline, so a test can append more output after it.
std::string status(const char *pbc, const char *last = "None") {
    return std::string("PBC Status: ") + pbc + "\nLast WPS result: " + last + "\n";
}

class Listen : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        // wifi0 (2.4g): ra0 fronthaul; wifi1 (5g): rax1 guest first, then rax0 fronthaul.
        radio(0, "wifi0", "2.4g", {"ra0"});
        radio(1, "wifi1", "5g", {"rax1", "rax0"});
        // The band text "7g" is one the listener does not know, which gives Refusals an interface
        // that has a radio but still cannot be polled.
        radio(2, "wifi2", "7g", {"rai0"});
        itf("ra0", 0, "fBSS", 0);
        itf("rax1", 1, "fBSS", 1);
        itf("rax0", 1, "fBSS", 0);
        itf("rai0", 2, "fBSS", 0);
        itf("br-lan", -1, "", 0);
        // Polls see this answer unless a test queues others, so a session started without further
        // setup stays active and keeps polling.
        runner_.fallback = status("Active");
    }
    // Names go into vap_name in the order given, which is how a guest BSS can be put ahead of the
    // fronthaul one. The count only grows, so a second call for a slot adds to its list.
    void radio(int slot, const char *name, const char *band, std::vector<const char *> vaps) {
        map_radio_t &r = g_map_info.radio[slot];
        std::snprintf(r.name, sizeof r.name, "%s", name);
        std::snprintf(r.band, sizeof r.band, "%s", band);
        for (const char *v : vaps) std::snprintf(r.vap_name[r.vap_num++], 16, "%s", v);
    }
    // A negative slot makes a wired interface with no parent radio. Otherwise parent points into
    // g_map_info.radio itself, so the radio's later changes are seen through it.
    void itf(const char *name, int slot, const char *map_type, uint8_t guest) {
        map_interface_t &i = g_map_info.itf[g_map_info.itf_num++];
        std::snprintf(i.name, sizeof i.name, "%s", name);
        std::snprintf(i.type, sizeof i.type, "%s", slot < 0 ? "ethernet" : "wireless");
        std::snprintf(i.map_type, sizeof i.map_type, "%s", map_type);
        i.parent = slot < 0 ? nullptr : &g_map_info.radio[slot];
        i.guest = guest;
        i.enable = 1;
    }
    // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
    Outcome start(const char *ifname) {
        const std::string args = std::string(R"({"action":"start","ifname":")") + ifname + "\"}";
        return call_handler(map_wps_listener, "wps_listener", args.c_str());
    }
    // Reads the session's state back from the run-time file: 255 while it runs, 1 after success, 2
    // after an end without it, 0 when the start could not arm its timer. The return code is
    // dropped and info starts zeroed, so a missing file reads as 0 too.
    int registrar() {
        map_rtefile_info_t info{};
        get_rtefile_info(&info);
        return info.wps_registrar;
    }
    // Counts commands run, not timer ticks: a tick that follows two bands adds two.
    size_t polls() const { return runner_.calls.size(); }
    // A finished session must leave no timer, no followed band and no round count, or the next
    // start would take it for one still running.
    bool idle() const {
        const auto &c = map_wps_listener_ctx;
        return !c.timer && !c.band[0] && !c.band[1] && !c.band[2] && !c.band[3] && !c.rounds;
    }
};

TEST_F(Listen, BridgeListener) {
    const Case cases[] = {
        {"add with mac", R"({"action":"add","ifname":"eth1","mac":"02:00:00:00:00:0a"})", true, {"int32 ret=0"}},
        {"add without mac", R"({"action":"add","ifname":"eth2"})", true, {"int32 ret=0"}},
        {"add, mac refused", R"({"action":"add","ifname":"eth3","mac":"02:00:00"})", true, {"int32 ret=0"}},
        {"add without ifname", R"({"action":"add"})", false, kNoReply},
        {"clean", R"({"action":"clean","type":"x","ifindex":3})", true, {"int32 ret=0"}},
        {"other", R"({"action":"del","ifname":"eth1"})", false, kNoReply},
        {"no action", R"({"ifname":"eth1"})", false, kNoReply},
    };
    for (const Case &c : cases) expect_case(map_bridge_listener, "brglistener", c);
    auto set = zqhost::captures_of("i5InterfaceSnifferSet");
    // Of the four "add" cases only the one without an ifname sets no sniffer. An absent MAC and
    // one too short to parse both fall back to broadcast, and the reply is 0 either way.
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].ifname, "eth1");
    EXPECT_EQ(set[0].macs[0], (zqhost::Mac{2, 0, 0, 0, 0, 0x0a}));
    const zqhost::Mac bcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(set[1].macs[0], bcast);
    EXPECT_EQ(set[2].macs[0], bcast);
    EXPECT_EQ(zqhost::captures_of("i5InterfaceSnifferClean").size(), 1u);
}

TEST_F(Listen, PortTypes) {
    struct Row {
        const char *text;
        uint16_t code;
    };
    // "eth" and "bridge" count only as the whole text: with a digit added they give 0x9008. A band
    // inside the text gives 0x9001, even after "eth".
    const Row rows[] = {{nullptr, 0xFFFF}, {"bridge", 0x8000}, {"eth", 0x9002},   {"wlan-5g-1", 0x9001},
                        {"2.4g", 0x9001},  {"eth0", 0x9008},   {"bridge0", 0x9008}, {"eth5g", 0x9001}};
    for (const Row &r : rows) EXPECT_EQ(map_port_type_from_str(r.text), r.code) << (r.text ? r.text : "null");
}

TEST_F(Listen, Refusals) {
    const Case cases[] = {
        {"stop", R"({"action":"stop","ifname":"ra0"})", false, kNoReply},
        {"no ifname", R"({"action":"start"})", false, kNoReply},
        {"unknown interface", R"({"action":"start","ifname":"wl9"})", false, kNoReply},
        {"interface without radio", R"({"action":"start","ifname":"br-lan"})", false, kNoReply},
        {"radio of unknown band", R"({"action":"start","ifname":"rai0"})", false, kNoReply},
    };
    for (const Case &c : cases) expect_case(map_wps_listener, "wps_listener", c);
    EXPECT_TRUE(idle());
    // A refused start must leave no trace: writing the file before the checks would show a session
    // that nobody polls.
    EXPECT_FALSE(devrec::fs::exists(path("tmp/easymesh.rte")));
}

TEST_F(Listen, SuccessAfterActive) {
    EXPECT_EQ(start("rax0").reply, (Ops{"int32 re=0"}));
    EXPECT_EQ(registrar(), 255);
    // The start itself only writes 255 and arms the timer; the first command runs a second later.
    EXPECT_EQ(polls(), 0u);
    clock_.advance(1000);
    clock_.advance(1000);
    ASSERT_EQ(polls(), 2u);
    // Band 1's fronthaul, not its guest BSS; as an argument vector.
    EXPECT_FALSE(runner_.calls[0].shell);
    EXPECT_EQ(runner_.calls[0].argv, (std::vector<std::string>{"hostapd_cli", "-i", "rax0", "wps_get_status"}));
    runner_.fallback = status("Disabled", "Success");
    clock_.advance(1000);
    EXPECT_EQ(registrar(), 1);
    EXPECT_TRUE(idle());
    // Five more seconds would bring five more polls if the timer had been armed again after the
    // success.
    clock_.advance(5000);
    EXPECT_EQ(polls(), 3u);
}

// The poll's line shows hostapd_cli's output whole (up to the 511 characters examined),
// its control bytes escaped, never cut at the 256 bytes of a caller's value.
TEST_F(Listen, StatusLineShowsTheWholeOutput) {
    // The status text is 44 characters, so the control byte sits at offset 344, past a cut at 256
    // but inside the 511 examined.
    const std::string tail = std::string(300, 'w') + "\x01" + std::string(300, 'v');
    runner_.fallback = status("Timed-out") + tail;
    start("ra0");
    const std::string out = captured([&] { clock_.advance(1000); });
    std::string want = status("Timed-out") + tail;
    // The cut comes before the escaping, so the limit counts raw bytes: 44 + 300 + 1 + 166 of the
    // 'v's. Two newlines and the control byte then grow to four characters each, and the line
    // shows 520.
    want.resize(511);
    std::string shown;
    for (char c : want) shown += c == '\n' ? std::string("\\x0A") : c == '\x01' ? std::string("\\x01") : std::string(1, c);
    EXPECT_TRUE(has_line(out, "wps status[ra0]:" + shown)) << out;
    EXPECT_NE(out.find(">>[map_wps_listener_timeout,"), std::string::npos) << out;
    EXPECT_EQ(registrar(), 2);
}

TEST_F(Listen, EndsWithoutSuccess) {
    struct Row {
        const char *name;
        // No value stands for a command that could not run, as distinct from one that ran and
        // printed something useless.
        std::optional<std::string> out;
    };
    // Success needs both "Disabled" and a last result of "Success"; either one alone ends the
    // session with 2.
    const Row rows[] = {
        {"timed out", status("Timed-out")},
        {"overlap", status("Overlap")},
        {"disabled, failed", status("Disabled", "Failed")},
        {"disabled without last result", std::string("PBC Status: Disabled\n")},
        {"other status", status("Idle", "Success")},
        {"no status", std::string("FAIL\n")},
        {"hostapd_cli does not run", std::nullopt},
    };
    // The rows share one fixture, so each must end idle before the next start. That start writes
    // 255 again, so the 2 read afterwards belongs to its own row.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        runner_.fallback = r.out;
        start("ra0");
        clock_.advance(1000);
        EXPECT_EQ(registrar(), 2);
        EXPECT_TRUE(idle());
    }
}

TEST_F(Listen, TwoBandsWriteOnce) {
    start("ra0");
    clock_.advance(1000);
    // A second band restarts the poll; both are followed from then on.
    start("rax0");
    EXPECT_EQ(map_wps_listener_ctx.rounds, 0);
    // The answers are taken in band order, ra0 before rax0. A success on one band is not written
    // while the other is still active.
    runner_.answers = {status("Disabled", "Success"), status("Active")};
    clock_.advance(1000);
    EXPECT_EQ(registrar(), 255);
    // Now neither band is active, and the overlap on rax0 does not outweigh the success on ra0.
    runner_.answers = {status("Disabled", "Success"), status("Overlap")};
    clock_.advance(1000);
    EXPECT_EQ(registrar(), 1);
    EXPECT_TRUE(idle());
    // Call 0 was ra0's poll before the second start, so the first tick with both bands is calls 1
    // and 2.
    EXPECT_EQ(runner_.calls[1].argv[2], "ra0");
    EXPECT_EQ(runner_.calls[2].argv[2], "rax0");
}

TEST_F(Listen, SecondStartForTheSameBand) {
    start("ra0");
    clock_.advance(3000);
    EXPECT_EQ(map_wps_listener_ctx.rounds, 3);
    EXPECT_EQ(start("ra0").reply, (Ops{"int32 re=0"}));
    // Unlike a start for another band, this one is answered without resetting the rounds, so
    // repeated starts cannot prolong a session, and no second timer is armed.
    EXPECT_EQ(map_wps_listener_ctx.rounds, 3);
    EXPECT_EQ(pending_of(map_wps_listener_timeout).size(), 1u);
}

TEST_F(Listen, GivesUpAfter131Polls) {
    start("ra0");
    // The answer stays "Active" throughout, so only the round count can end this session.
    clock_.advance(130 * 1000);
    EXPECT_EQ(polls(), 130u);
    EXPECT_EQ(registrar(), 255);
    std::string out = captured([&] { clock_.advance(1000); });
    EXPECT_EQ(polls(), 131u);
    // Nobody follows the session any more: it ended without success, and a new start works.
    EXPECT_EQ(registrar(), 2);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(pending_of(map_wps_listener_timeout).empty());
    clock_.advance(10000);
    EXPECT_EQ(polls(), 131u);
    EXPECT_EQ(start("ra0").reply, (Ops{"int32 re=0"}));
    EXPECT_EQ(registrar(), 255);
}

TEST_F(Listen, TimerFailures) {
    // At the start: 0, no reply.
    zqhost::manual::refuse_timers(1);
    EXPECT_FALSE(start("ra0").replied);
    EXPECT_EQ(registrar(), 0);
    EXPECT_TRUE(idle());

    // A start for a second band whose timer fails stops the first band's poll too.
    start("ra0");
    zqhost::manual::refuse_timers(1);
    EXPECT_FALSE(start("rax0").replied);
    EXPECT_EQ(registrar(), 0);
    EXPECT_TRUE(idle());
    EXPECT_EQ(start("ra0").reply, (Ops{"int32 re=0"}));

    // During the poll: the session ends without success, nothing stays armed.
    clock_.advance(1000);
    // The timer for the second poll is already armed here, so the refusal hits the attempt to arm
    // the one after it.
    zqhost::manual::refuse_timers(1);
    clock_.advance(1000);
    EXPECT_EQ(registrar(), 2);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(pending_of(map_wps_listener_timeout).empty());
}

}  // namespace
}  // namespace zqtest
