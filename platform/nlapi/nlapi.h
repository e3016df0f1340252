/*
 * nlapi.h - the platform's netlink API library (our stand-in).
 *
 * Compositions of kernel state gathered with rtnetlink dumps in every
 * network namespace the device has: the default one (the calling thread's)
 * and each VRF, a namespace file under /var/run/netns (taken under
 * KRTINFO_ROOT). A VRF is named by a plain file name; the default names of
 * the utility library (lh_netns_is_default: "" and "1") stand for the
 * default namespace, the one the process was in when it loaded.
 *
 * Records are filled with Linux names only; how they map to the appliance's
 * interface descriptors is the configuration library's business.
 */
#ifndef KRT_PLATFORM_NLAPI_H
#define KRT_PLATFORM_NLAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NLAPI_IFNAME_LEN 20
#define NLAPI_ALIAS_LEN 256
#define NLAPI_MAC_TEXT_LEN 27
#define NLAPI_AGE_TEXT_LEN 10
#define NLAPI_VRF_LEN 32
#define NLAPI_IFACES_MAX 32768
#define NLAPI_ARPS_MAX 32768

#pragma pack(push, 1)

/* An IP address, laid out as the network library's address record:
 * version (1 IPv4, 2 IPv6), then the address bytes (4 or 16). */
typedef struct nlapi_ip_address_s {
    uint32_t version;
    uint8_t addr[32];
} nlapi_ip_address_t;

#define NLAPI_IP_VERSION_4 1u
#define NLAPI_IP_VERSION_6 2u

/* An interface's kernel counters: the first 23 counters of the kernel's
 * rtnl_link_stats64, in its order (the library's linux counters block). */
typedef struct nlapi_if_netstat_s {
    uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes;
    uint64_t rx_errors, tx_errors, rx_dropped, tx_dropped;
    uint64_t multicast, collisions;
    uint64_t rx_length_errors, rx_over_errors, rx_crc_errors, rx_frame_errors;
    uint64_t rx_fifo_errors, rx_missed_errors;
    uint64_t tx_aborted_errors, tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors;
    uint64_t tx_window_errors;
    uint64_t rx_compressed, tx_compressed;
} nlapi_if_netstat_t;

/* One interface (query kind 1). */
typedef struct nlapi_iface_s {
    char name[NLAPI_IFNAME_LEN];      /*   0 Linux name */
    char alias[NLAPI_ALIAS_LEN];      /*  20 IFLA_IFALIAS */
    char mac[NLAPI_MAC_TEXT_LEN];     /* 276 "aa:bb:cc:dd:ee:ff"; empty if none or too long */
    char vrf[NLAPI_VRF_LEN];          /* 303 VRF name; empty = default namespace */
    uint8_t operstate;                /* 335 IF_OPER_* */
    uint32_t flags;                   /* 336 IFF_* */
    uint32_t mtu;                     /* 340 */
    uint32_t master;                  /* 344 index of the master device, 0 = none */
    uint32_t link;                    /* 348 IFLA_LINK (e.g. a veth's peer), 0 = none */
    uint32_t ifindex;                 /* 352 */
    uint32_t type;                    /* 356 ARPHRD_* */
    nlapi_if_netstat_t stats;         /* 360 */
} nlapi_iface_t;

typedef struct nlapi_ifaces_s {
    nlapi_iface_t ifaces[NLAPI_IFACES_MAX];
    uint32_t count;                   /* records filled (also the call's result) */
    uint32_t reserved;
} nlapi_ifaces_t;

/* One neighbour entry (query kind 3). */
typedef struct nlapi_arp_s {
    char ifname[NLAPI_IFNAME_LEN];    /*   0 Linux name */
    uint32_t state;                   /*  20 nlapi_neigh_state_t */
    char lladdr[NLAPI_MAC_TEXT_LEN];  /*  24 link-layer address text */
    char age[NLAPI_AGE_TEXT_LEN];     /*  51 seconds since the last update */
    uint8_t unused[3];                /*  61 */
    nlapi_ip_address_t ip;            /*  64 */
    char vrf[NLAPI_VRF_LEN];          /* 100 VRF name; empty = default namespace */
} nlapi_arp_t;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(nlapi_ip_address_t) == 36, "nlapi_ip_address_t");
static_assert(sizeof(nlapi_if_netstat_t) == 184, "nlapi_if_netstat_t");
static_assert(sizeof(nlapi_iface_t) == 544, "nlapi_iface_t");
static_assert(offsetof(nlapi_iface_t, alias) == 20 && offsetof(nlapi_iface_t, mac) == 276 &&
                  offsetof(nlapi_iface_t, vrf) == 303 && offsetof(nlapi_iface_t, ifindex) == 352 &&
                  offsetof(nlapi_iface_t, stats) == 360,
              "nlapi_iface_t layout");
static_assert(sizeof(nlapi_ifaces_t) == 17825800, "nlapi_ifaces_t");
static_assert(sizeof(nlapi_arp_t) == 132, "nlapi_arp_t");
static_assert(offsetof(nlapi_arp_t, state) == 20 && offsetof(nlapi_arp_t, lladdr) == 24 &&
                  offsetof(nlapi_arp_t, age) == 51 && offsetof(nlapi_arp_t, ip) == 64 &&
                  offsetof(nlapi_arp_t, vrf) == 100,
              "nlapi_arp_t layout");
#endif

/* Neighbour states of this library. Own addresses are reported as LOCAL;
 * NONE, LOCAL, NOARP and PERMANENT are the states a delete leaves alone. */
typedef enum {
    NLAPI_NEIGH_NONE = 0,
    NLAPI_NEIGH_INCOMPLETE = 1,
    NLAPI_NEIGH_REACHABLE = 2,
    NLAPI_NEIGH_LOCAL = 3,
    NLAPI_NEIGH_STALE = 4,
    NLAPI_NEIGH_DELAY = 5,
    NLAPI_NEIGH_PROBE = 6,
    NLAPI_NEIGH_FAILED = 7,
    NLAPI_NEIGH_NOARP = 8,
    NLAPI_NEIGH_PERMANENT = 9
} nlapi_neigh_state_t;

/* The kernel's NUD_* bits -> nlapi_neigh_state_t (the strongest bit wins). */
uint32_t nlapi_neigh_state_from_nud(uint16_t nud);

/* Every link of the default namespace and of every VRF (vrf NULL), or of the
 * one VRF named. Returns the number of records filled, NLAPI_IFACES_MAX + 1
 * when there are more (the dump is ended early), -1 on failure (errno). */
int nlapi_get_interfaces_composition(nlapi_ifaces_t *ifaces, const char *vrf);
/* Every IPv4 and IPv6 neighbour entry, likewise; at most NLAPI_ARPS_MAX. */
int nlapi_get_arps_composition(nlapi_arp_t *arps, const char *vrf);

/* The same with the caller's capacity in records (capacity + 1 when more). */
int nlapi_get_interfaces_composition_n(nlapi_iface_t *ifaces, size_t capacity, const char *vrf);
int nlapi_get_arps_composition_n(nlapi_arp_t *arps, size_t capacity, const char *vrf);

/* Compositions of the families that have not landed yet: -1 (ENOSYS). */
int nlapi_get_zones_composition_from_all_namespaces(void *zones);
int nlapi_get_qos_statistic_from_all_namespaces(void *qos_all);
int nlapi_get_acl_statistics_from_all_namespaces(void *acl_all);

#ifdef __cplusplus
}
#endif

#endif
