#include "carrier.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zqhost::link {
namespace {

std::string sys_error(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

class UdpCarrier : public FrameCarrier {
public:
    UdpCarrier(int fd, std::string dir, uint16_t port, std::string file)
        : fd_(fd), dir_(std::move(dir)), port_(port), file_(std::move(file)) {}
    ~UdpCarrier() override {
        ::unlink(file_.c_str());
        // The host loop owns the descriptor once it is registered; closing twice is harmless
        // only when nobody reused the number, so leave it to the loop.
    }
    int fd() const override { return fd_; }

    bool send(std::span<const uint8_t> frame) override {
        DIR *d = ::opendir(dir_.c_str());
        if (!d) return false;
        bool ok = true;  // a segment of one is not a failure of the sender
        while (dirent *e = ::readdir(d)) {
            char *end = nullptr;
            long port = std::strtol(e->d_name, &end, 10);
            if (!*e->d_name || *end || port <= 0 || port > 65535 || port == port_) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0 &&
                errno != ECONNREFUSED)
                ok = false;
        }
        ::closedir(d);
        return ok;
    }

    bool receive(std::vector<uint8_t> *frame) override {
        frame->resize(65536);
        ssize_t n = ::recv(fd_, frame->data(), frame->size(), MSG_DONTWAIT);
        if (n < 0) return false;
        frame->resize(static_cast<size_t>(n));
        return true;
    }

private:
    int fd_;
    std::string dir_;
    uint16_t port_;
    std::string file_;
};

class RawCarrier : public FrameCarrier {
public:
    RawCarrier(int fd, int ifindex) : fd_(fd), ifindex_(ifindex) {}
    int fd() const override { return fd_; }

    bool send(std::span<const uint8_t> frame) override {
        // No padding to the Ethernet minimum here: a NIC pads in hardware, a veth needs none,
        // and the decoder stops at the end-of-message TLV either way.
        std::vector<uint8_t> out(frame.begin(), frame.end());
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(cmdu::kEtherType);
        to.sll_ifindex = ifindex_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, out.data(), 6);
        return ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(out.size());
    }

    bool receive(std::vector<uint8_t> *frame) override {
        frame->resize(65536);
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, frame->data(), frame->size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) return false;
        frame->resize(static_cast<size_t>(n));
        if (from.sll_pkttype == PACKET_OUTGOING) frame->clear();  // our own, looped back
        return true;
    }

private:
    int fd_;
    int ifindex_;
};

}  // namespace

std::unique_ptr<FrameCarrier> open_udp(const std::string &dir, const cmdu::Mac &al_mac, std::string *error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = sys_error("socket"), nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al) < 0) {
        *error = sys_error("bind 127.0.0.1");
        ::close(fd);
        return nullptr;
    }
    uint16_t port = ntohs(a.sin_port);
    std::string file = dir + "/" + std::to_string(port);
    std::ofstream out(file);
    out << cmdu::mac_text(al_mac) << "\n";
    if (!out) {
        *error = "cannot write " + file;
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UdpCarrier>(fd, dir, port, file);
}

std::unique_ptr<FrameCarrier> open_raw(const std::string &ifname, std::string *error) {
    unsigned idx = if_nametoindex(ifname.c_str());
    if (idx == 0) return *error = sys_error(("interface " + ifname).c_str()), nullptr;
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(cmdu::kEtherType));
    if (fd < 0) return *error = sys_error("AF_PACKET socket"), nullptr;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(cmdu::kEtherType);
    a.sll_ifindex = static_cast<int>(idx);
    packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(idx);
    mr.mr_type = PACKET_MR_PROMISC;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        ::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) < 0) {
        *error = sys_error(("bind " + ifname).c_str());
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RawCarrier>(fd, static_cast<int>(idx));
}

}  // namespace zqhost::link
