// The UDP segment: switched by AL MAC, multicast to all, and the hub that shows every host
// every frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "carrier.h"
#include "cmdu.h"

namespace {

bool g_readdir_fails = false;

// The C library's function of that name, or a failure on demand.
template <const char *Name>
void *readdir_seam(DIR *d) {
    static auto *real = reinterpret_cast<void *(*)(DIR *)>(dlsym(RTLD_NEXT, Name));
    if (g_readdir_fails) {
        errno = EIO;
        return nullptr;
    }
    return real(d);
}

constexpr char kReaddir[] = "readdir", kReaddir64[] = "readdir64";

}  // namespace

// Takes the place of the C library's readdir() for the whole test binary, under both its
// names: a 32-bit build with 64-bit file offsets calls it readdir64.
extern "C" void *zq_test_readdir(DIR *d) __asm__("readdir");
extern "C" void *zq_test_readdir64(DIR *d) __asm__("readdir64");
extern "C" void *zq_test_readdir(DIR *d) { return readdir_seam<kReaddir>(d); }
extern "C" void *zq_test_readdir64(DIR *d) { return readdir_seam<kReaddir64>(d); }

namespace {

using zqhost::link::FrameCarrier;
using Mac = zqhost::cmdu::Mac;

const Mac kA{0x02, 0, 0, 0, 0, 0x0A}, kB{0x02, 0, 0, 0, 0, 0x0B}, kC{0x02, 0, 0, 0, 0, 0x0C};

std::vector<uint8_t> frame_to(const Mac &dst, const Mac &src, uint8_t tag) {
    std::vector<uint8_t> f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.insert(f.end(), {0x89, 0x3A, tag});
    return f;
}

// The tags that arrived within a short wait.
std::vector<uint8_t> drain(FrameCarrier &c) {
    std::vector<uint8_t> tags, f;
    pollfd p{c.fd(), POLLIN, 0};
    while (::poll(&p, 1, 200) > 0)
        while (c.receive(&f))
            if (f.size() > 14) tags.push_back(f[14]);
    return tags;
}

class Segment : public ::testing::Test {
protected:
    std::string dir;
    std::unique_ptr<FrameCarrier> a, b, c;
    void SetUp() override {
        char tmpl[] = "/tmp/zqseg.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (auto *p : {&a, &b, &c})
            if (*p) {
                ::close((*p)->fd());
                p->reset();
            }
        std::filesystem::remove_all(dir);
    }
    void open_all(bool hub) {
        std::string err;
        a = zqhost::link::open_udp(dir, kA, hub, &err);
        b = zqhost::link::open_udp(dir, kB, hub, &err);
        c = zqhost::link::open_udp(dir, kC, hub, &err);
        ASSERT_TRUE(a && b && c) << err;
    }
};

TEST_F(Segment, UnicastReachesOnlyItsHostMulticastReachesAll) {
    open_all(false);
    ASSERT_TRUE(a->send(frame_to(kB, kA, 1)));
    ASSERT_TRUE(a->send(frame_to(zqhost::cmdu::kMulticast, kA, 2)));
    EXPECT_EQ(drain(*b), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(drain(*c), (std::vector<uint8_t>{2}));
    EXPECT_TRUE(drain(*a).empty());
    // A host that joins later is found when a frame names it.
    std::string err;
    const Mac kD{0x02, 0, 0, 0, 0, 0x0D};
    auto d = zqhost::link::open_udp(dir, kD, false, &err);
    ASSERT_TRUE(d) << err;
    ASSERT_TRUE(a->send(frame_to(kD, kA, 3)));
    EXPECT_EQ(drain(*d), std::vector<uint8_t>{3});
    EXPECT_TRUE(drain(*b).empty());
    EXPECT_TRUE(drain(*c).empty());
    ::close(d->fd());
}

// A listing that cannot be read is reported, and the last whole one stays in use.
TEST_F(Segment, ReadErrorOfTheListingIsReportedAndTheLastListingKept) {
    std::string err;
    a = zqhost::link::open_udp(dir, kA, false, &err);
    b = zqhost::link::open_udp(dir, kB, false, &err);
    ASSERT_TRUE(a && b) << err;
    ASSERT_TRUE(a->send(frame_to(zqhost::cmdu::kMulticast, kA, 1)));
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{1});
    c = zqhost::link::open_udp(dir, kC, false, &err);  // changes the listing
    ASSERT_TRUE(c) << err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the re-read interval
    g_readdir_fails = true;
    testing::internal::CaptureStdout();
    const bool sent = a->send(frame_to(zqhost::cmdu::kMulticast, kA, 2));
    g_readdir_fails = false;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent);
    EXPECT_NE(out.find("zqmap-host: link: segment " + dir + ": read failed: "), std::string::npos) << out;
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{2});
    // Once the listing reads again, the new host is in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(a->send(frame_to(zqhost::cmdu::kMulticast, kA, 3)));
    EXPECT_EQ(drain(*c), std::vector<uint8_t>{3});
}

// A sender outside the directory that makes up 600 sources: the first 512 are learned and
// answered on its port, the rest are not remembered, so frames to them go to everyone.
TEST_F(Segment, LearnedSourcesAreBounded) {
    open_all(false);
    uint16_t a_port = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path());
        std::string text;
        if (std::getline(in, text) && text == zqhost::cmdu::mac_text(kA))
            a_port = static_cast<uint16_t>(std::stoi(e.path().filename().string()));
    }
    ASSERT_NE(a_port, 0);
    // A has read the directory once: what it learns from now on stays until it changes.
    ASSERT_TRUE(a->send(frame_to(zqhost::cmdu::kMulticast, kA, 9)));
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{9});
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(a_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto forged = [](int i) { return Mac{0x02, 0x66, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}; };
    std::vector<uint8_t> f;
    for (int i = 0; i < 600; ++i) {
        const auto frame = frame_to(kA, forged(i), 0);
        ASSERT_EQ(::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(frame.size()));
        pollfd p{a->fd(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0);
        ASSERT_TRUE(a->receive(&f));
    }
    ASSERT_TRUE(a->send(frame_to(forged(0), kA, 1)));
    uint8_t got[64] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    ASSERT_GE(::recv(fd, got, sizeof got, 0), 15);
    EXPECT_EQ(got[14], 1);
    ASSERT_TRUE(a->send(frame_to(forged(599), kA, 2)));
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{2});
    ::close(fd);
}

// A frame to every host of a segment larger than one send batch reaches each once.
TEST_F(Segment, MulticastReachesEveryHostOfALargeSegmentOnce) {
    open_all(false);
    std::vector<std::unique_ptr<FrameCarrier>> more;
    std::string err;
    for (uint8_t i = 0; i < 140; ++i) {
        more.push_back(zqhost::link::open_udp(dir, Mac{0x02, 1, 0, 0, 0, i}, false, &err));
        ASSERT_TRUE(more.back()) << err;
    }
    ASSERT_TRUE(a->send(frame_to(zqhost::cmdu::kMulticast, kA, 5)));
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{5});
    // Delivery on loopback is done when the send returns: what is not queued now never comes.
    // Loopback ports are shared with other tests running beside this one, so a stray frame
    // of theirs may arrive too; a second copy of this one may not.
    std::vector<uint8_t> f;
    auto copies = [&f](FrameCarrier &m) {
        int n = 0;
        while (m.receive(&f)) n += f.size() > 14 && f[14] == 5 && std::equal(f.begin() + 6, f.begin() + 12, kA.begin());
        return n;
    };
    for (auto &m : more) {
        EXPECT_EQ(copies(*m), 1);
        ::close(m->fd());
    }
}

TEST_F(Segment, HubDeliversEveryFrameToEveryHost) {
    open_all(true);
    ASSERT_TRUE(a->send(frame_to(kB, kA, 7)));
    EXPECT_EQ(drain(*b), std::vector<uint8_t>{7});
    EXPECT_EQ(drain(*c), std::vector<uint8_t>{7});
}

}  // namespace
