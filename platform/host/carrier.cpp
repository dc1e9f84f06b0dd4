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

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "zqfiles.h"

namespace zqhost::link {
namespace {

std::string sys_error(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

constexpr size_t kMaxFrame = 65536;
// Sources learned from what arrives (beyond the segment directory), as many as the link
// keeps peers: a flood of made-up sources is not remembered past them.
constexpr size_t kMaxLearned = 512;

// Like a switch: a unicast frame goes to the one host whose AL MAC it names (learned from
// the segment directory and from the sources heard), a multicast one, or one to a host not
// known yet, to every host. The directory is read again only when it changed (checked at
// most every 250 ms) or a destination is unknown. As a hub (for captures that want to see
// every frame on every host) every frame goes to every host.
class UdpCarrier : public FrameCarrier {
public:
    UdpCarrier(int fd, std::string dir, uint16_t port, std::string file, bool hub)
        : fd_(fd), dir_(std::move(dir)), port_(port), file_(std::move(file)), hub_(hub),
          buf_(new uint8_t[kMaxFrame]) {}
    ~UdpCarrier() override {
        ::unlink(file_.c_str());
        // The host loop owns the descriptor once it is registered; closing twice is harmless
        // only when nobody reused the number, so leave it to the loop.
    }
    int fd() const override { return fd_; }

    bool send(std::span<const uint8_t> frame) override {
        if (frame.size() < 12) return false;
        cmdu::Mac dst{};
        std::memcpy(dst.data(), frame.data(), 6);
        refresh(false);
        if (!hub_ && !(dst[0] & 1)) {
            auto it = by_mac_.find(dst);
            if (it == by_mac_.end()) {
                refresh(true);
                it = by_mac_.find(dst);
            }
            if (it != by_mac_.end()) return send_to(it->second, frame);
        }
        return send_to_all(frame);
    }

    bool receive(std::vector<uint8_t> *frame) override {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf_.get(), kMaxFrame, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) return false;
        frame->assign(buf_.get(), buf_.get() + n);
        const uint16_t port = ntohs(from.sin_port);
        last_source_ = port;
        // The source answers on the port it sent from.
        if (n >= 12 && !(buf_[6] & 1)) {
            cmdu::Mac src{};
            std::memcpy(src.data(), buf_.get() + 6, 6);
            if (auto it = by_mac_.find(src); it != by_mac_.end()) it->second = port;
            else if (by_mac_.size() < kMaxLearned) by_mac_.emplace(src, port);
            if (port != port_ && ports_.size() < kMaxLearned &&
                std::find(ports_.begin(), ports_.end(), port) == ports_.end())
                ports_.push_back(port);
        }
        return true;
    }
    uint64_t last_source() const override { return last_source_; }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    bool send_to(uint16_t port, std::span<const uint8_t> frame) {
        sockaddr_in to = loopback(port);
        return ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0 ||
               errno == ECONNREFUSED;
    }

    // One frame to every host, in batches of one call each; a host that is gone fails
    // only its own datagram. A segment of one is not a failure of the sender.
    bool send_to_all(std::span<const uint8_t> frame) {
        constexpr size_t kBatch = 64;
        std::array<sockaddr_in, kBatch> to{};
        std::array<mmsghdr, kBatch> msgs{};
        iovec iov{const_cast<uint8_t *>(frame.data()), frame.size()};
        bool ok = true;
        for (size_t at = 0; at < ports_.size();) {
            const size_t n = std::min(kBatch, ports_.size() - at);
            for (size_t i = 0; i < n; ++i) {
                to[i] = loopback(ports_[at + i]);
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_name = &to[i];
                msgs[i].msg_hdr.msg_namelen = sizeof to[i];
                msgs[i].msg_hdr.msg_iov = &iov;
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            const int sent = ::sendmmsg(fd_, msgs.data(), static_cast<unsigned>(n), 0);
            if (sent > 0) {
                at += static_cast<size_t>(sent);
                continue;
            }
            // The first of the batch failed: that one alone, as a single send says why.
            ok &= send_to(ports_[at], frame);
            ++at;
        }
        return ok;
    }

    // Reads the directory when it changed; `force` also when it seems unchanged (a
    // destination is unknown), at most every 250 ms.
    void refresh(bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (read_once_ && now - checked_ < std::chrono::milliseconds(250)) return;
        checked_ = now;
        struct stat st {};
        if (::stat(dir_.c_str(), &st) != 0) return;
        const bool same = read_once_ && st.st_mtim.tv_sec == mtime_.tv_sec && st.st_mtim.tv_nsec == mtime_.tv_nsec;
        if (same && !force) return;
        read_once_ = true;
        DIR *d = ::opendir(dir_.c_str());
        if (!d) {
            std::printf("zqmap-host: link: segment %s: cannot open: %s\n", dir_.c_str(), std::strerror(errno));
            return;
        }
        std::vector<uint16_t> ports;
        std::map<cmdu::Mac, uint16_t> listed;
        int err = 0;
        for (;;) {
            errno = 0;
            dirent *e = ::readdir(d);
            if (!e) {
                err = errno;
                break;
            }
            char *end = nullptr;
            long port = std::strtol(e->d_name, &end, 10);
            if (!*e->d_name || *end || port <= 0 || port > 65535 || port == port_) continue;
            ports.push_back(static_cast<uint16_t>(port));
            // A host's file holds its AL MAC on the first line.
            const std::optional<std::string> text = zqfiles::read_file(dir_ + "/" + e->d_name);
            cmdu::Mac m{};
            if (text && cmdu::parse_mac(text->substr(0, text->find('\n')), m.data()))
                listed[m] = static_cast<uint16_t>(port);
        }
        ::closedir(d);
        if (err) {
            // Half a listing would drop hosts: the last whole one stays until a read succeeds.
            std::printf("zqmap-host: link: segment %s: read failed: %s\n", dir_.c_str(), std::strerror(err));
            return;
        }
        mtime_ = st.st_mtim;
        ports_ = std::move(ports);
        // A host that left takes its entry along; one that restarted has a new port.
        by_mac_ = std::move(listed);
    }

    int fd_;
    std::string dir_;
    uint16_t port_;
    std::string file_;
    bool hub_;
    std::unique_ptr<uint8_t[]> buf_;  // not zero-filled: each receive writes what it reads
    std::vector<uint16_t> ports_;
    std::map<cmdu::Mac, uint16_t> by_mac_;
    uint16_t last_source_ = 0;
    bool read_once_ = false;
    timespec mtime_{};
    std::chrono::steady_clock::time_point checked_{};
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
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf_.get(), kMaxFrame, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) return false;
        if (from.sll_pkttype == PACKET_OUTGOING) frame->clear();  // our own, looped back
        else frame->assign(buf_.get(), buf_.get() + n);
        return true;
    }

private:
    int fd_;
    int ifindex_;
    std::unique_ptr<uint8_t[]> buf_{new uint8_t[kMaxFrame]};
};

}  // namespace

std::unique_ptr<FrameCarrier> open_udp(const std::string &dir, const cmdu::Mac &al_mac, bool hub, std::string *error) {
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
    return std::make_unique<UdpCarrier>(fd, dir, port, file, hub);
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
