/*
 * Records of the LACP family and its dump callbacks, which tests and
 * fuzzers call on crafted link messages.
 */
#ifndef KRTINFO_LACP_H
#define KRTINFO_LACP_H

#include "KRTconfig.h"
#include "KRTinfo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct nlmsghdr;
struct rtnl_handle;

constexpr size_t kLacpAggregators = 8;
constexpr size_t kLacpAggregatorPorts = 8;
constexpr size_t kLacpTrunks = 12;
constexpr size_t kLacpPorts = 13;
constexpr size_t kLacpParameters = 25;

#pragma pack(push, 1)
typedef struct {
    KRTconfig_iface_desc_t ports[kLacpAggregatorPorts]; /* 0 */
    uint32_t id;              /* 72 */
    uint32_t nports;          /* 76 */
    uint32_t actor_sys_prio;  /* 80 */
    uint32_t attr14;          /* 84 */
    uint16_t attr11;          /* 88 */
    uint16_t attr15;          /* 90 */
    uint8_t mac9[7];          /* 92: seventh byte 1 when set */
    uint8_t mac13[7];         /* 99 */
} lacp_aggregator_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;  /* 13 */
    uint32_t count;               /* 22: aggregators in use */
    uint8_t lacp_active;          /* 26 */
    uint16_t active_aggregator;   /* 27 */
    lacp_aggregator_t aggregators[kLacpAggregators]; /* 29 */
} lacp_interfaces_trunk_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc; /* 13 */
    uint32_t duplex;             /* 22 */
    uint32_t speed;              /* 26 */
    uint8_t oper_state;          /* 30 */
    uint8_t port_active;         /* 31 */
    uint32_t actor_port_prio;    /* 32 */
    uint32_t partner_port_prio;  /* 36 */
    uint8_t actor_active;        /* 40 */
    uint8_t partner_active;      /* 41 */
} lacp_interfaces_port_t;

typedef struct {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc; /* 13 */
    uint32_t port_prio;          /* 22 */
    uint8_t port_fast_timeout;   /* 26 */
    uint8_t port_active;         /* 27 */
} lacp_parameter_t;
#pragma pack(pop)

static_assert(sizeof(lacp_aggregator_t) == 106 && offsetof(lacp_aggregator_t, id) == 72 &&
              offsetof(lacp_aggregator_t, attr14) == 84 && offsetof(lacp_aggregator_t, attr15) == 90 &&
              offsetof(lacp_aggregator_t, mac9) == 92 && offsetof(lacp_aggregator_t, mac13) == 99);
static_assert(sizeof(lacp_interfaces_trunk_t) == 877 && offsetof(lacp_interfaces_trunk_t, lacp_active) == 26 &&
              offsetof(lacp_interfaces_trunk_t, active_aggregator) == 27 &&
              offsetof(lacp_interfaces_trunk_t, aggregators) == 29);
static_assert(sizeof(lacp_interfaces_port_t) == 42 && offsetof(lacp_interfaces_port_t, actor_port_prio) == 32 &&
              offsetof(lacp_interfaces_port_t, partner_active) == 41);
static_assert(sizeof(lacp_parameter_t) == 28 && offsetof(lacp_parameter_t, port_active) == 27);

/* The member attributes the device kernel adds after the stock ones. */
enum {
    KRT_BOND_SLAVE_MAC9 = 9,
    KRT_BOND_SLAVE_AD_ACTOR_SYS_PRIO = 10,
    KRT_BOND_SLAVE_ATTR11 = 11,
    KRT_BOND_SLAVE_AD_ACTOR_PORT_PRIO = 12,
    KRT_BOND_SLAVE_MAC13 = 13,
    KRT_BOND_SLAVE_ATTR14 = 14,
    KRT_BOND_SLAVE_ATTR15 = 15,
    KRT_BOND_SLAVE_AD_PARTNER_PORT_PRIO = 16,
    KRT_BOND_SLAVE_DUPLEX = 17,
    KRT_BOND_SLAVE_SPEED = 18,
    KRT_BOND_SLAVE_ATTR_MAX = 18,
};

extern "C" {
int KRTinfo_lacp_interfaces_trunks_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
int KRTinfo_lacp_interfaces_ports_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
int KRTinfo_lacp_parameters_gc(void *o, KRTinfo_err_t *err, char *) noexcept;
}

namespace krt::lacp {

/* The dump callbacks: the trunks' two passes, the ports' and the
 * parameters' member pass (each with its inner dump of the master). */
int filter_trunks(nlmsghdr *n, void *list) noexcept;
int filter_slaves(nlmsghdr *n, void *list) noexcept;
int filter_ports(nlmsghdr *n, void *list) noexcept;
int filter_parameters(nlmsghdr *n, void *list) noexcept;
/* Set by filter_slaves when an aggregator has more ports than it holds;
 * the trunks prepare clears it first and answers -2 when it is set
 * afterwards. */
extern std::atomic<bool> g_aggregator_ports_cut;

/* Opens every route-netlink handle of the family (rtnl_open by default):
 * tests hand out handles that replay crafted replies. */
using RtnlOpen = int (*)(rtnl_handle *rth, unsigned subscriptions);
void set_rtnl_open(RtnlOpen fn) noexcept;

} // namespace krt::lacp

#endif
