// Vendor configuration messages between running devices: each agent searches for, receives
// and applies the controller's configuration; a remove resets the agent 3 s later while the
// controller drops it from its list; a remove forged with another agent's AL MAC does nothing.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "mesh/json_view.h"
#include "mesh/kept_mesh.h"
#include "zqmap-sim/vendor_applied.h"

namespace {

using namespace zqmesh;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The client list writes addresses with dashes, so mac_of() results are converted before they are
// looked up there. The argument is a copy and the caller's string stays as it was.
std::string dash(std::string mac) {
    for (auto &c : mac)
        if (c == ':') c = '-';
    return mac;
}

// Steps by three characters, two hex digits and a separator, so "02:5A:51" gives 0x02, 0x5A, 0x51.
// Text that is not hex makes std::stoi throw.
std::vector<uint8_t> mac_bytes(const std::string &m) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < m.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoi(m.substr(i, 2), nullptr, 16)));
    return out;
}

// The line must begin with the key and its equals sign, so a longer key with the same start does
// not match. The first match wins; a missing file or key gives an empty string.
std::string setting(const fs::path &root, const std::string &key) {
    std::istringstream in(slurp(root / "etc/zqmap/settings"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// A ZQ vendor TLV record encrypted as the mesh does it: key = prefix + the controller's
// first hex digit, initial vector = the first 16 characters of the text.
std::vector<uint8_t> vendor_record(const fs::path &root, const std::string &controller, uint8_t type,
                                   const std::vector<uint8_t> &value) {
    // The header takes nine bytes and the value's size goes into the last one, so a value has to
    // stay below 256 bytes.
    std::vector<uint8_t> rec{type, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(value.size())};
    rec.insert(rec.end(), value.begin(), value.end());
    // Zero-fills to the next multiple of the 16-byte cipher block. A six-byte address makes 9 + 6
    // = 15 bytes, and (15 + 15) / 16 * 16 = 16; a size that is already a multiple stays as it is.
    rec.resize((rec.size() + 15) / 16 * 16, 0);
    // AES-128 reads 16 bytes from this pointer whatever the string's length, so the prefix has to
    // supply 15 characters before the digit.
    std::string key = setting(root, "vendor.key_prefix") + static_cast<char>(std::tolower(controller[0]));
    std::string iv = setting(root, "vendor.iv").substr(0, 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<uint8_t> out(rec.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                       reinterpret_cast<const unsigned char *>(iv.data()));
    // With padding on, OpenSSL would add a whole extra block to a record that already ends on a
    // block boundary. Turned off, the output is as long as the record.
    EVP_CIPHER_CTX_set_padding(c.get(), 0);
    EVP_EncryptUpdate(c.get(), out.data(), &n, rec.data(), static_cast<int>(rec.size()));
    EVP_EncryptFinal_ex(c.get(), out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// One vendor-specific CMDU frame from `from` to `to`, sent to every host of the segment.
void inject(const fs::path &seg, const std::string &from, const std::string &to, const std::vector<uint8_t> &payload) {
    // An Ethernet header starts with the destination, followed by the source. The source is
    // whatever the caller names, which lets a test speak as another device.
    std::vector<uint8_t> f = mac_bytes(to);
    auto src = mac_bytes(from);
    f.insert(f.end(), src.begin(), src.end());
    // EtherType 0x893A is followed by the eight-byte message header: version and reserved byte 0,
    // type 0x0004, message id 0x7E51, fragment 0, and 0x80 to mark the last fragment.
    f.insert(f.end(), {0x89, 0x3A, 0, 0, 0x00, 0x04, 0x7E, 0x51, 0, 0x80});
    // The TLV length covers the three-byte OUI and the payload but not its own type and length
    // bytes: 16 payload bytes give 19, sent as 0x00 0x13.
    const size_t len = 3 + payload.size();
    f.insert(f.end(), {11, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0x02, 0x5A, 0x51});
    f.insert(f.end(), payload.begin(), payload.end());
    // A TLV of type 0 and length 0 ends the message.
    f.insert(f.end(), {0, 0, 0});
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // The simulated link is a directory whose file names are UDP ports on the loopback address.
    // The frame goes to each of them, as on a shared cable, and receivers have to go by the
    // destination address.
    for (const auto &e : fs::directory_iterator(seg)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(e.path().filename().string())));
        ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ::close(fd);
}

// "ra0=VALUE rax0=VALUE" of the host's Wi-Fi state.
std::string wifi_state(const KeptMesh &mesh, const std::string &name) {
    zqmesh::Json st = zqmesh::parse_json(mesh.ask(name, "status"));
    json_object *wifi = nullptr, *itf = nullptr, *hidden = nullptr;
    // The objects found below are borrowed from st, so they are used only while it lives. Without
    // a readable status the result is "none", while an interface that lacks the value shows as
    // "-".
    if (!st || !json_object_object_get_ex(st.get(), "wifi_state", &wifi)) return "none";
    std::string out;
    for (const char *i : {"ra0", "rax0"}) {
        std::string v = "-";
        if (json_object_object_get_ex(wifi, i, &itf) && json_object_object_get_ex(itf, "hidden", &hidden))
            v = json_object_get_string(hidden);
        out += (out.empty() ? "" : " ") + std::string(i) + "=" + v;
    }
    return out;
}

// The tests share one controller and two agents and depend on gtest running them in the order
// written: the last one resets agent2, whose first configuration the earlier ones rely on.
class Vendor : public SharedMesh<Vendor, 2> {};

TEST_F(Vendor, A_EachAgentAppliesTheControllersConfiguration) {
    EXPECT_TRUE(has(mesh_->output(), "2/2 vendor configuration applied")) << mesh_->output();
    const std::string ctl = mesh_->root("controller").string();
    for (const char *agent : {"agent1", "agent2"}) {
        const fs::path root = mesh_->root(agent);
        auto diff = zqsim::vendor_differences(ctl, root.string());
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(diff.empty()) << agent << ": " << diff.front();
        const std::string log = slurp(root / "var/log/commands.log");
        // The newline added to each command in the search makes it match at the end of a log line,
        // so a longer command with the same start does not count.
        for (const char *cmd : {"/etc/init.d/cwmp reload", "/etc/init.d/ledgeneral reload", "/etc/init.d/ledpm reload",
                                "/etc/init.d/time_settings reload", "lang_set", "/etc/init.d/iptv restart",
                                "uci commit wireless", "wifi vap ra0", "wifi vap rax0"})
            EXPECT_TRUE(has(log, std::string(cmd) + "\n")) << agent << ": " << cmd << "\n" << log;
        // The controller's TR-069 passwords went through the uci library only.
        EXPECT_FALSE(has(log, "Secret")) << log;
        EXPECT_EQ(wifi_state(*mesh_, agent), "ra0=off rax0=on");
        EXPECT_FALSE(has(slurp(root / "var/log/zqmap-host.log"), "Acs-Secret-1"));
    }
    EXPECT_FALSE(has(slurp(mesh_->root("controller") / "var/log/zqmap-host.log"), "Acs-Secret-1"));
    // A request the module refuses says why.
    EXPECT_EQ(mesh_->ask("controller", "vendor search"), "error: refused: a controller does not search");
    EXPECT_EQ(mesh_->ask("agent1", "vendor renew"), "error: refused: only the controller sends renew");
    EXPECT_EQ(mesh_->ask("agent1", "vendor reboot " + mac_of(0)), "error: refused: only the controller sends reboot");
}

TEST_F(Vendor, B_ForgedRemoveFromAnotherAgentChangesNothing) {
    const fs::path root = mesh_->root("agent1");
    // Noted before the frame goes out, so that the check at the end asks about the same process.
    const pid_t pid = mesh_->host("agent1")->pid;
    // The record is a valid one: the right key, and agent1's own address as the value. Only the
    // frame's source, agent2, is wrong, so the refusal has to come from the check of the sender.
    auto rm = vendor_record(root, mac_of(0), 5, mac_bytes(mac_of(1)));
    inject(root.parent_path() / "seg", mac_of(2), mac_of(1), rm);
    const fs::path log = root / "var/log/zqmap-host.log";
    // Waiting for this log line proves that the frame was handled. Without it, the checks below
    // that nothing happened could pass before it arrived.
    EXPECT_TRUE(eventually([&] { return has(slurp(log), "ZQ_TYPE_REMOVE_DEV from " + mac_of(2) + " ignored"); }, 5000))
        << slurp(log);
    // Ignored before anything was armed: no reset is pending.
    const std::string st = mesh_->ask("agent1", "status");
    EXPECT_TRUE(has(st, "\"reset_pending\":false")) << st;
    EXPECT_FALSE(has(slurp(log), "factory asked")) << slurp(log);
    EXPECT_FALSE(gone(pid));
    EXPECT_TRUE(has(slurp(mesh_->root("controller") / "tmp/easymesh_client_list"), dash(mac_of(1))));
}

TEST_F(Vendor, C_RemoveResetsTheAgent3sLaterWhileTheControllerDropsIt) {
    const fs::path list = mesh_->root("controller") / "tmp/easymesh_client_list";
    const fs::path log = mesh_->root("agent2") / "var/log/zqmap-host.log";
    // Unless agent2 is listed at the start, the wait for it to vanish would succeed at once and
    // prove nothing.
    ASSERT_TRUE(has(slurp(list), dash(mac_of(2))));
    // Something the reset must take away: the controller's settings the agent took.
    ASSERT_EQ(zqsim::vendor_values(mesh_->root("agent2").string())[19].second, "en");
    // Taken before the command is sent, so the time measured includes the request itself.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(mesh_->ask("controller", "vendor remove " + mac_of(2)), "ok");
    // The limit is shorter than the agent's 3 seconds, so the controller cannot pass by noticing
    // the loss only after the reset.
    EXPECT_TRUE(eventually([&] { return !has(slurp(list), dash(mac_of(2))); }, 2500)) << slurp(list);
    EXPECT_TRUE(has(slurp(list), dash(mac_of(1)))) << slurp(list);
    // Dropped on the acknowledgement, before the agent resets (unless this machine was too slow to tell).
    if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(2500)) {
        EXPECT_FALSE(has(slurp(log), "factory asked"));
    }
    EXPECT_TRUE(eventually([&] { return has(slurp(log), "factory asked: restarting"); }, 10000)) << slurp(log);
    // Polling can only add to the measured time, so this lower bound catches a reset that comes
    // too early. It allows 100 ms of tolerance below 3 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    // Back with its defaults, then the controller's configuration again.
    EXPECT_TRUE(eventually([&] { return has(slurp(log), "default configuration restored from"); }, 5000)) << slurp(log);
    // The agent has to join again by itself after the reset; being listed comes first, and the
    // comparison that follows waits until its settings equal the controller's once more.
    EXPECT_TRUE(eventually([&] { return has(slurp(list), dash(mac_of(2))); }, 30000)) << slurp(list);
    EXPECT_TRUE(eventually(
        [&] { return zqsim::vendor_differences(mesh_->root("controller").string(), mesh_->root("agent2").string()).empty(); },
        30000));
}

}  // namespace

