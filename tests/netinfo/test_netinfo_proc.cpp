// The netinfo tree against the real /proc of the test's own network
// namespace, after traffic the test sends on its loopback.
#include "KRTinfo_object.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" {
int KRTinfo_netinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_netinfo_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

template <class T> T at(const std::vector<char> &b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

void loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
    close(s);
}

uint16_t csum(const void *p, size_t n)
{
    uint32_t s = 0;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return htons(static_cast<uint16_t>(~s));
}

TEST(NetinfoProc, CountsTrafficOfThisNamespace)
{
    unsetenv("KRTINFO_ROOT");
    loopback_up();
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // 50 UDP datagrams to ourselves and 3 ICMP echo requests.
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&lo), sizeof lo), 0);
    socklen_t len = sizeof lo;
    getsockname(rx, reinterpret_cast<sockaddr *>(&lo), &len);
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(sendto(tx, "x", 1, 0, reinterpret_cast<sockaddr *>(&lo), sizeof lo), 1);
    int icmp = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(icmp, 0);
    for (uint16_t i = 0; i < 3; ++i) {
        icmphdr h{};
        h.type = ICMP_ECHO;
        h.un.echo.id = htons(77);
        h.un.echo.sequence = htons(i);
        h.checksum = csum(&h, sizeof h);
        ASSERT_EQ(sendto(icmp, &h, sizeof h, 0, reinterpret_cast<sockaddr *>(&lo), sizeof lo),
                  static_cast<ssize_t>(sizeof h));
    }
    pollfd p{icmp, POLLIN, 0};
    for (int replies = 0; replies < 6 && poll(&p, 1, 1000) == 1; ++replies) {
        char buf[256];
        recv(icmp, buf, sizeof buf, 0);
    }
    close(icmp);
    close(tx);
    close(rx);

    std::vector<char> n(krt::size_netinfo);
    KRTinfo_init_netinfo(n.data(), nullptr);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    ASSERT_EQ(KRTinfo_netinfo_prepare(n.data(), &err, nullptr), 0);
    const size_t ip_block = 13 + 22;
    EXPECT_GE(at<uint64_t>(n, ip_block + 13), 56u);  // in receives: 50 UDP + 6 ICMP
    EXPECT_GE(at<uint64_t>(n, ip_block + 81), 56u);  // out requests
    EXPECT_GE(at<uint64_t>(n, ip_block + 121), 56u); // out transmits (computed)
    EXPECT_GE(at<uint64_t>(n, ip_block + 21), 50u * 29); // in octets
    const size_t icmp_rec = 259540;
    EXPECT_GE(at<uint32_t>(n, icmp_rec + 13), 6u);                  // in messages
    EXPECT_GE(at<uint32_t>(n, icmp_rec + 29 + 21 * 8 + 13), 3u);    // echo requests received
    EXPECT_GE(at<uint32_t>(n, icmp_rec + 29 + 21 * 0 + 17), 3u);    // echo replies sent
    EXPECT_EQ(KRTinfo_netinfo_gc(n.data(), &err, nullptr), 0);
}

} // namespace
