/*
 * KRTinfo_nft.h - the nftables pieces the firewall families share
 * (library-internal): a netfilter netlink socket bound inside a VRF, the
 * rule dump loop, the rule's comment in its user data and the expression
 * walk.
 */
#ifndef KRTINFO_SECURITY_NFT_H
#define KRTINFO_SECURITY_NFT_H

#include <cstddef>
#include <cstdint>
#include <libmnl/libmnl.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <memory>
#include <type_traits>

namespace krt::nft
{

struct SocketCloser {
    void operator()(mnl_socket *s) const noexcept { mnl_socket_close(s); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;


/* The receive buffer of the dumps: the page size, at most 8,192 bytes. */
size_t recv_buffer_size() noexcept;

/* A netfilter netlink socket bound (automatic port id) in the network
 * namespace `netns` ("" or another default name: the default one). For a
 * VRF a short-lived worker enters it only to open the socket (vrf_run);
 * the socket stays bound to the VRF and is read from the calling thread,
 * which never leaves the default namespace. NULL on failure, traced as
 * func's: "lh_netns_set '%s' failed", the argument check on "socket",
 * "mnl_socket_bind failed". */
Socket socket_in_vrf(const char *func, const char *netns) noexcept;

/* Sends an NFT_MSG_GETRULE dump request (NLM_F_DUMP, sequence time(NULL))
 * of `family` naming no table or chain, then runs cb(message, arg) over
 * every answer (sequence and port id not compared) while the reads and
 * the callbacks go on. -1 on a failed send (traced "mnl_socket_send
 * failed"), a failed read ("mnl_socket_recvfrom error errno %d(%s)") or a
 * callback that ends the dump with an error; else 0. */
int dump_rules(const char *func, mnl_socket *sock, int family, mnl_cb_t cb, void *arg) noexcept;

/* Reads answers into a receive buffer and runs cb over them until the
 * callbacks or the kernel's acknowledgement stop the loop: the result of
 * the last mnl_cb_run (-1 with errno on an error answer or a failed read;
 * a failed read is traced). seq 0 compares no sequence. */
int recv_loop(const char *func, mnl_socket *sock, uint32_t seq, mnl_cb_t cb, void *arg) noexcept;

/* The comment of a rule's user data: the TLVs (u8 type, u8 length, value)
 * are walked within `len`; the comment is the value of type 0 whose last
 * byte is NUL. NULL when there is none, when a TLV runs past the data or
 * when the comment is not terminated. TLVs of other types are ignored. */
const char *udata_comment(const void *data, uint32_t len) noexcept;

/* One rule message, read in place. Every attribute is checked against its
 * kind before it is used (a message that does not check out is no rule):
 * the library's own parser ends the process on a malformed attribute, so
 * dumps are read with bounded walks here and nothing of a message is
 * trusted. */
struct RuleMsg {
    uint8_t family = 0;
    const char *table = "";
    const char *chain = "";
    uint64_t handle = 0;
    const void *udata = nullptr;
    uint32_t udata_len = 0;
    const nlattr *exprs = nullptr; /* NFTA_RULE_EXPRESSIONS, or NULL */
};
/* false (traced as func's "nftnl_rule_nlmsg_parse failed") when the
 * message is no well-formed rule message of at most `len` bytes. */
bool rule_read(const char *func, const nlmsghdr *nlh, size_t len, RuleMsg &out) noexcept;
/* The comment of the rule's user data (udata_comment), or NULL. */
inline const char *rule_comment(const RuleMsg &r) noexcept
{
    return r.udata ? udata_comment(r.udata, r.udata_len) : nullptr;
}

/* What one expression holds that the firewall families read. */
struct Expr {
    const char *name = "";
    bool counter = false; /* a "counter" with its two values */
    uint64_t packets = 0, bytes = 0;
    bool verdict = false; /* an "immediate" that carries a verdict */
    int32_t code = 0;
    const char *chain = nullptr; /* the verdict's chain, or NULL */
};
/* fn(expr) for every expression of the rule, in order; an expression whose
 * attributes do not check out is passed with its name alone (or "" ). */
void each_expr(const RuleMsg &r, void (*fn)(const Expr &, void *), void *arg) noexcept;
template <class F> void each_expr(const RuleMsg &r, F &&fn) noexcept
{
    each_expr(
        r, [](const Expr &e, void *a) { (*static_cast<std::remove_reference_t<F> *>(a))(e); },
        const_cast<void *>(static_cast<const void *>(&fn)));
}

/* The rule of message `nlh` as an NFT_MSG_NEWRULE that replaces it
 * (NLM_F_REPLACE | NLM_F_ACK, sequence seq) at `at`, with no position
 * attribute and every counter at zero; the message's length, or 0 when it
 * does not fit `room`. */
size_t replace_with_zero_counters(const nlmsghdr *nlh, const RuleMsg &r, char *at, size_t room,
                                  uint32_t seq) noexcept;

/* The protocol family of an IP version of the network library: 2 (IPv4),
 * 10 (IPv6), -1 for any other. */
int family_of_ip_version(uint32_t version) noexcept;

} // namespace krt::nft

#endif
