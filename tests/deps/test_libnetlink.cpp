// The libnetlink layer on crafted messages: attribute building and parsing,
// nests, malformed lists, and the dump loop fed over a socket pair.
#include "libnetlink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Req {
    alignas(nlmsghdr) char buf[256];
    nlmsghdr *n;
    explicit Req(uint16_t type = RTM_NEWLINK)
    {
        memset(buf, 0, sizeof buf);
        n = reinterpret_cast<nlmsghdr *>(buf);
        n->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        n->nlmsg_type = type;
    }
    rtattr *attrs() { return reinterpret_cast<rtattr *>(buf + NLMSG_SPACE(sizeof(ifinfomsg))); }
    int attrs_len() { return static_cast<int>(n->nlmsg_len - NLMSG_SPACE(sizeof(ifinfomsg))); }
};

TEST(Libnetlink, BuildsAndParsesAttributesAndNests)
{
    Req r;
    ASSERT_EQ(addattr_l(r.n, sizeof r.buf, IFLA_IFNAME, "eth0", 5), 0);
    ASSERT_EQ(addattr32(r.n, sizeof r.buf, IFLA_MTU, 1500), 0);
    ASSERT_EQ(addattr32(r.n, sizeof r.buf, IFLA_MTU, 9000), 0); // the first of a type wins
    rtattr *li = addattr_nest(r.n, sizeof r.buf, IFLA_LINKINFO);
    ASSERT_NE(li, nullptr);
    ASSERT_EQ(addattr_l(r.n, sizeof r.buf, IFLA_INFO_KIND, "bridge", 6), 0); // no terminator
    rtattr *data = addattr_nest(r.n, sizeof r.buf, IFLA_INFO_DATA);
    ASSERT_EQ(addattr_l(r.n, sizeof r.buf, IFLA_BR_FDB_FLUSH, nullptr, 0), 0);
    addattr_nest_end(r.n, data);
    EXPECT_EQ(addattr_nest_end(r.n, li), static_cast<int>(r.n->nlmsg_len));
    ASSERT_EQ(addattr32(r.n, sizeof r.buf, 60 /* above max */, 7), 0);
    EXPECT_EQ(r.n->nlmsg_len % 4, 0u);

    rtattr *tb[IFLA_MAX + 1];
    ASSERT_EQ(parse_rtattr(tb, IFLA_MAX, r.attrs(), r.attrs_len()), 0);
    ASSERT_NE(tb[IFLA_IFNAME], nullptr);
    EXPECT_STREQ(rta_getattr_str(tb[IFLA_IFNAME]), "eth0");
    EXPECT_EQ(rta_getattr_u32(tb[IFLA_MTU]), 1500u);
    EXPECT_EQ(tb[IFLA_ADDRESS], nullptr);
    ASSERT_NE(tb[IFLA_LINKINFO], nullptr);
    rtattr *info[IFLA_INFO_MAX + 1];
    ASSERT_EQ(parse_rtattr_nested(info, IFLA_INFO_MAX, tb[IFLA_LINKINFO]), 0);
    ASSERT_NE(info[IFLA_INFO_KIND], nullptr);
    EXPECT_EQ(RTA_PAYLOAD(info[IFLA_INFO_KIND]), 6u);
    EXPECT_EQ(memcmp(RTA_DATA(info[IFLA_INFO_KIND]), "bridge", 6), 0);
    // An unterminated payload is never handed out as text.
    EXPECT_STREQ(rta_getattr_str(info[IFLA_INFO_KIND]), "");
    rtattr *br[IFLA_BR_MAX + 1];
    ASSERT_EQ(parse_rtattr_nested(br, IFLA_BR_MAX, info[IFLA_INFO_DATA]), 0);
    ASSERT_NE(br[IFLA_BR_FDB_FLUSH], nullptr);
    EXPECT_EQ(RTA_PAYLOAD(br[IFLA_BR_FDB_FLUSH]), 0u);

    // A nest the kernel flagged NLA_F_NESTED is found under its type.
    li->rta_type |= NLA_F_NESTED;
    ASSERT_EQ(parse_rtattr(tb, IFLA_MAX, r.attrs(), r.attrs_len()), 0);
    EXPECT_NE(tb[IFLA_LINKINFO], nullptr);
}

TEST(Libnetlink, MalformedAttributeListsAreRejected)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int result;
    };
    // rta_len (little-endian u16), rta_type, payload
    const Case cases[] = {
        {"well formed", {8, 0, 4, 0, 0xdc, 5, 0, 0}, 0},
        {"last padding missing", {5, 0, 1, 0, 'x'}, 0},
        {"length past the end", {12, 0, 4, 0, 0xdc, 5, 0, 0}, -1},
        {"length below the header", {2, 0, 4, 0, 0, 0, 0, 0}, -1},
        {"trailing bytes", {8, 0, 4, 0, 0xdc, 5, 0, 0, 1, 2}, -1},
        {"second one cut", {8, 0, 4, 0, 0xdc, 5, 0, 0, 8, 0, 3, 0, 'a'}, -1},
    };
    for (const Case &c : cases) {
        alignas(4) uint8_t buf[32] = {};
        memcpy(buf, c.bytes.data(), c.bytes.size());
        rtattr *tb[IFLA_MAX + 1];
        EXPECT_EQ(parse_rtattr(tb, IFLA_MAX, reinterpret_cast<rtattr *>(buf), static_cast<int>(c.bytes.size())),
                  c.result)
            << c.what;
    }
    // Short payloads read as 0, never past the attribute.
    alignas(4) uint8_t one[8] = {5, 0, IFLA_MTU, 0, 0xff};
    EXPECT_EQ(rta_getattr_u32(reinterpret_cast<rtattr *>(one)), 0u);
    EXPECT_EQ(rta_getattr_u8(reinterpret_cast<rtattr *>(one)), 0xffu);
}

TEST(Libnetlink, OversizedAttributesDoNotFit)
{
    Req r;
    const uint32_t before = r.n->nlmsg_len;
    char big[300] = {};
    EXPECT_EQ(addattr_l(r.n, sizeof r.buf, IFLA_IFALIAS, big, sizeof big), -1);
    EXPECT_EQ(r.n->nlmsg_len, before);
    // Exactly up to the bound fits; the padding of one more byte does not.
    const int room = static_cast<int>(sizeof r.buf - before - RTA_LENGTH(0));
    EXPECT_EQ(addattr_l(r.n, before + RTA_LENGTH(0) + 4, IFLA_IFALIAS, big, 5), -1);
    EXPECT_EQ(addattr_l(r.n, sizeof r.buf, IFLA_IFALIAS, big, room), 0);
    EXPECT_EQ(r.n->nlmsg_len, sizeof r.buf);
    EXPECT_EQ(addattr_nest(r.n, sizeof r.buf, IFLA_LINKINFO), nullptr);
    EXPECT_EQ(addattr_nest_end(r.n, nullptr), -1);
}

/* A handle whose peer is the test: replies are queued before the dump. */
struct FakePeer {
    int sv[2] = {-1, -1};
    rtnl_handle rth{};
    FakePeer()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
        rth.fd = sv[0];
        rth.dump = 42;
    }
    ~FakePeer()
    {
        close(sv[0]);
        close(sv[1]);
    }
    void reply(uint16_t type, uint32_t seq, std::vector<uint8_t> payload, uint32_t extra_len = 0)
    {
        std::vector<uint8_t> m(NLMSG_LENGTH(payload.size()));
        auto *h = reinterpret_cast<nlmsghdr *>(m.data());
        h->nlmsg_len = static_cast<uint32_t>(m.size()) + extra_len;
        h->nlmsg_type = type;
        h->nlmsg_seq = seq;
        memcpy(m.data() + NLMSG_HDRLEN, payload.data(), payload.size());
        ASSERT_EQ(send(sv[1], m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    }
    static std::vector<uint8_t> i32(int32_t v)
    {
        std::vector<uint8_t> b(sizeof(nlmsgerr), 0);
        memcpy(b.data(), &v, sizeof v);
        return b;
    }
};

int count_msgs(nlmsghdr *, void *arg)
{
    ++*static_cast<int *>(arg);
    return 0;
}
int stop_at_two(nlmsghdr *, void *arg)
{
    return ++*static_cast<int *>(arg) == 2 ? -2 : 0;
}

TEST(Libnetlink, DumpLoopOnCraftedReplies)
{
    {
        FakePeer p; // replies of another request are passed over
        p.reply(RTM_NEWLINK, 41, std::vector<uint8_t>(16));
        p.reply(RTM_NEWLINK, 42, std::vector<uint8_t>(16));
        p.reply(RTM_NEWLINK, 42, std::vector<uint8_t>(16));
        p.reply(NLMSG_DONE, 42, FakePeer::i32(0));
        int n = 0;
        EXPECT_EQ(rtnl_dump_filter(&p.rth, count_msgs, &n), 0);
        EXPECT_EQ(n, 2);
    }
    {
        FakePeer p; // the filter's negative result ends the dump and is returned
        for (int i = 0; i < 3; ++i)
            p.reply(RTM_NEWNEIGH, 42, std::vector<uint8_t>(12));
        int n = 0;
        EXPECT_EQ(rtnl_dump_filter_nc(&p.rth, stop_at_two, &n, 0), -2);
        EXPECT_EQ(n, 2);
    }
    {
        FakePeer p;
        p.reply(NLMSG_ERROR, 42, FakePeer::i32(-EOPNOTSUPP));
        int n = 0;
        EXPECT_EQ(rtnl_dump_filter(&p.rth, count_msgs, &n), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
    }
    {
        FakePeer p;
        p.reply(NLMSG_DONE, 42, FakePeer::i32(-ENOBUFS));
        int n = 0;
        EXPECT_EQ(rtnl_dump_filter(&p.rth, count_msgs, &n), -1);
        EXPECT_EQ(errno, ENOBUFS);
    }
    {
        FakePeer p; // a message that claims more than the datagram holds
        p.reply(RTM_NEWLINK, 42, std::vector<uint8_t>(16), 64);
        int n = 0;
        EXPECT_EQ(rtnl_dump_filter(&p.rth, count_msgs, &n), -1);
        EXPECT_EQ(errno, EBADMSG);
        EXPECT_EQ(n, 0);
    }
}

} // namespace
