// The libnetlink layer against the kernel, in the test's own namespace.
#include "libnetlink.h"

#include "krt_test_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/if_bridge.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using krt_test::run;

struct Seen {
    int links = 0;
    bool lo = false;
    int port_links = 0; // AF_BRIDGE messages of port kp0 naming its master
    unsigned master = 0;
    int fdb = 0;
};

int on_link(nlmsghdr *n, void *arg)
{
    auto *s = static_cast<Seen *>(arg);
    if (n->nlmsg_type != RTM_NEWLINK)
        return 0;
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(n));
    rtattr *tb[IFLA_MAX + 1];
    if (parse_rtattr(tb, IFLA_MAX, IFLA_RTA(ifi), static_cast<int>(IFLA_PAYLOAD(n))) < 0)
        return -1;
    ++s->links;
    if (tb[IFLA_IFNAME] && strcmp(rta_getattr_str(tb[IFLA_IFNAME]), "lo") == 0)
        s->lo = true;
    if (ifi->ifi_family == AF_BRIDGE && tb[IFLA_MASTER] && tb[IFLA_IFNAME] &&
        strcmp(rta_getattr_str(tb[IFLA_IFNAME]), "kp0") == 0) {
        ++s->port_links;
        s->master = rta_getattr_u32(tb[IFLA_MASTER]);
    }
    return 0;
}

int on_fdb(nlmsghdr *n, void *arg)
{
    if (n->nlmsg_type == RTM_NEWNEIGH && static_cast<ndmsg *>(NLMSG_DATA(n))->ndm_family == AF_BRIDGE)
        ++static_cast<Seen *>(arg)->fdb;
    return 0;
}

TEST(LibnetlinkKernel, DumpsLinksBridgeVlansAndFdb)
{
    ASSERT_EQ(run({"ip", "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(run({"ip", "link", "add", "kbr0", "type", "bridge"}), 0);
    ASSERT_EQ(run({"ip", "link", "add", "kp0", "type", "veth", "peer", "name", "kp1"}), 0);
    ASSERT_EQ(run({"ip", "link", "set", "kp0", "master", "kbr0"}), 0);

    rtnl_handle rth;
    ASSERT_EQ(rtnl_open(&rth, 0), 0);
    Seen s;
    ASSERT_GE(rtnl_wilddump_request(&rth, AF_UNSPEC, RTM_GETLINK), 0);
    ASSERT_EQ(rtnl_dump_filter(&rth, on_link, &s), 0);
    EXPECT_EQ(s.links, 4); // lo, kbr0, kp0, kp1
    EXPECT_TRUE(s.lo);

    Seen b;
    ASSERT_GE(rtnl_wilddump_req_filter(&rth, AF_BRIDGE, RTM_GETLINK, RTEXT_FILTER_BRVLAN), 0);
    ASSERT_EQ(rtnl_dump_filter_nc(&rth, on_link, &b, 0), 0);
    unsigned br = ll_name_to_index("kbr0");
    ASSERT_NE(br, 0u);
    EXPECT_EQ(b.port_links, 1);
    EXPECT_EQ(b.master, br);
    EXPECT_STREQ(ll_index_to_name(br), "kbr0");
    EXPECT_STREQ(ll_index_to_name(0), "*");
    EXPECT_STREQ(ll_index_to_name(99999), "if99999");
    EXPECT_EQ(ll_name_to_index("nosuchdev"), 0u);

    struct {
        ifinfomsg ifm;
        char attrs[8];
    } body{};
    body.ifm.ifi_family = AF_BRIDGE;
    rtattr *master = reinterpret_cast<rtattr *>(body.attrs);
    master->rta_type = IFLA_MASTER;
    master->rta_len = RTA_LENGTH(4);
    memcpy(RTA_DATA(master), &br, 4);
    ASSERT_GE(rtnl_dump_request(&rth, RTM_GETNEIGH, &body, sizeof body), 0);
    Seen f;
    ASSERT_EQ(rtnl_dump_filter(&rth, on_fdb, &f), 0);
    EXPECT_GE(f.fdb, 1); // the port's own address is a permanent entry
    rtnl_close(&rth);
    EXPECT_EQ(rth.fd, -1);
    run({"ip", "link", "del", "kp0"});
    run({"ip", "link", "del", "kbr0"});
}

} // namespace
