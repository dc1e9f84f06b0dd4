// The bus daemon under a client that sends requests and never reads the replies.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "zqubus.h"

namespace fs = std::filesystem;

namespace {

int connect_to(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

TEST(BusDaemon, ClientThatNeverReadsIsDroppedAtItsCapWhileOthersAreServed) {
    char tmpl[] = "/tmp/zqbus-cap.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/ubus.sock";
    zqubus::Bus bus;
    std::string err;
    ASSERT_TRUE(bus.open(path, &err)) << err;
    std::thread serve([&] { bus.run(); });

    // An object with a large method table, so that every list reply is large.
    int greedy = connect_to(path);
    ASSERT_GE(greedy, 0);
    int small = 4096;
    setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string add = R"({"op":"add","seq":1,"object":"big","methods":{)";
    for (int i = 0; i < 2000; ++i) add += (i ? "," : "") + std::string("\"method_with_a_long_name_") + std::to_string(i) + "\":{}";
    add += "}}\n";
    ASSERT_TRUE(send_all(greedy, add));
    std::string req;
    for (int i = 0; i < 200; ++i) req += R"({"op":"list","seq":)" + std::to_string(i + 2) + "}\n";
    // 200 replies of about 70 kB: far past the cap. The sends may fail once dropped.
    send_all(greedy, req);

    // Another client is served all the while.
    zqubus::Context *ctx = ubus_connect(path.c_str());
    ASSERT_NE(ctx, nullptr);
    zqubus::CallResult r = zqubus::list(ctx, 5000);
    EXPECT_EQ(r.status, zqubus::STATUS_OK);
    ubus_free(ctx);

    // The greedy one reads what was queued for it, up to its cap, then the end.
    size_t got = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buf[65536];
    while (!ended && std::chrono::steady_clock::now() < until) {
        pollfd pf{greedy, POLLIN, 0};
        if (poll(&pf, 1, 500) <= 0) continue;
        ssize_t n = recv(greedy, buf, sizeof buf, 0);
        if (n <= 0) ended = true;
        else got += static_cast<size_t>(n);
    }
    EXPECT_TRUE(ended) << got << " bytes read and the bus still holds more";
    EXPECT_LT(got, 8u << 20);
    close(greedy);

    // Its object went with it.
    ctx = ubus_connect(path.c_str());
    ASSERT_NE(ctx, nullptr);
    r = zqubus::list(ctx, 5000);
    ASSERT_EQ(r.status, zqubus::STATUS_OK);
    ASSERT_FALSE(r.replies.empty());
    EXPECT_EQ(r.replies.front().find("\"big\""), std::string::npos);
    ubus_free(ctx);

    bus.stop();
    serve.join();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

}  // namespace
