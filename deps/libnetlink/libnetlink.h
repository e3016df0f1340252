/*
 * libnetlink.h - the iproute2 libnetlink calls the library's families use,
 * with iproute2's names, types and results, on top of libmnl.
 *
 * Differences kept on purpose: parse_rtattr() and its variants return -1
 * for a truncated or oversized attribute (iproute2 prints a warning and
 * returns 0), and both mask NLA_F_NESTED off the types; the rta_getattr_*
 * readers return 0 (or "") for a payload shorter than their type;
 * addattr_nest returns NULL when the nest does not fit; nothing is printed
 * to stderr.
 */
#ifndef KRT_DEPS_LIBNETLINK_H
#define KRT_DEPS_LIBNETLINK_H

#include <asm/types.h>
#include <sys/socket.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

struct rtnl_handle {
    int fd;
    struct sockaddr_nl local;
    struct sockaddr_nl peer;
    __u32 seq;
    __u32 dump;
    int proto;
    FILE *dump_fp;
    int flags;
};

/* Called for every message of a dump; a negative result ends the dump and
 * becomes rtnl_dump_filter_nc's result. */
typedef int (*rtnl_filter_t)(struct nlmsghdr *n, void *arg);

int rtnl_open(struct rtnl_handle *rth, unsigned int subscriptions);
int rtnl_open_byproto(struct rtnl_handle *rth, unsigned int subscriptions, int protocol);
void rtnl_close(struct rtnl_handle *rth);

/* Dump requests: an rtgenmsg-sized family header (wilddump; for RTM_GETLINK
 * an ifinfomsg, with IFLA_EXT_MASK = filt_mask when given), or the caller's
 * own body (dump_request). <0 on failure. */
int rtnl_wilddump_request(struct rtnl_handle *rth, int family, int type);
int rtnl_wilddump_req_filter(struct rtnl_handle *rth, int family, int type, __u32 filt_mask);
int rtnl_dump_request(struct rtnl_handle *rth, int type, void *req, int len);

/* Reads the replies of the last dump request: 0 at its end, -1 on an error
 * (errno), or the filter's negative result. */
int rtnl_dump_filter_nc(struct rtnl_handle *rth, rtnl_filter_t filter, void *arg, __u16 nc_flags);
#define rtnl_dump_filter(rth, filter, arg) rtnl_dump_filter_nc(rth, filter, arg, 0)

/* tb[0..max] = the first attribute of each type (NULL if absent); types
 * above max are ignored. 0, or -1 on a malformed attribute list. */
int parse_rtattr(struct rtattr *tb[], int max, struct rtattr *rta, int len);
int parse_rtattr_flags(struct rtattr *tb[], int max, struct rtattr *rta, int len, unsigned short flags);
#define parse_rtattr_nested(tb, max, rta) \
    parse_rtattr((tb), (max), (struct rtattr *)RTA_DATA(rta), (int)RTA_PAYLOAD(rta))

/* Appending attributes to a request of at most maxlen bytes: 0, or -1 when
 * it would not fit. */
int addattr(struct nlmsghdr *n, int maxlen, int type);
int addattr8(struct nlmsghdr *n, int maxlen, int type, __u8 data);
int addattr16(struct nlmsghdr *n, int maxlen, int type, __u16 data);
int addattr32(struct nlmsghdr *n, int maxlen, int type, __u32 data);
int addattr64(struct nlmsghdr *n, int maxlen, int type, __u64 data);
int addattrstrz(struct nlmsghdr *n, int maxlen, int type, const char *data);
int addattr_l(struct nlmsghdr *n, int maxlen, int type, const void *data, int alen);
struct rtattr *addattr_nest(struct nlmsghdr *n, int maxlen, int type);
int addattr_nest_end(struct nlmsghdr *n, struct rtattr *nest);

#define NLMSG_TAIL(nmsg) ((struct rtattr *)(((char *)(nmsg)) + NLMSG_ALIGN((nmsg)->nlmsg_len)))

/* Interface names in the calling thread's namespace. ll_index_to_name gives
 * "*" for 0 and "if<N>" for an unknown index, as iproute2 does (thread-local
 * buffer); ll_name_to_index gives 0 for an unknown name. */
int ll_init_map(struct rtnl_handle *rth);
unsigned ll_name_to_index(const char *name);
const char *ll_index_to_name(unsigned idx);

static inline __u8 rta_getattr_u8(const struct rtattr *rta)
{
    __u8 v = 0;
    if (RTA_PAYLOAD(rta) >= sizeof v)
        memcpy(&v, RTA_DATA(rta), sizeof v);
    return v;
}
static inline __u16 rta_getattr_u16(const struct rtattr *rta)
{
    __u16 v = 0;
    if (RTA_PAYLOAD(rta) >= sizeof v)
        memcpy(&v, RTA_DATA(rta), sizeof v);
    return v;
}
static inline __u32 rta_getattr_u32(const struct rtattr *rta)
{
    __u32 v = 0;
    if (RTA_PAYLOAD(rta) >= sizeof v)
        memcpy(&v, RTA_DATA(rta), sizeof v);
    return v;
}
static inline __u64 rta_getattr_u64(const struct rtattr *rta)
{
    __u64 v = 0;
    if (RTA_PAYLOAD(rta) >= sizeof v)
        memcpy(&v, RTA_DATA(rta), sizeof v);
    return v;
}
/* The payload as text; "" when it holds no terminator (never read past
 * the attribute). */
static inline const char *rta_getattr_str(const struct rtattr *rta)
{
    if (RTA_PAYLOAD(rta) == 0 || !memchr(RTA_DATA(rta), 0, RTA_PAYLOAD(rta)))
        return "";
    return (const char *)RTA_DATA(rta);
}

#ifdef __cplusplus
}
#endif

#endif
