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

/* The security zones of every namespace into an nlapi_zones_t (see
 * nlapi_zones.h): the number of zones, -1 on failure. */
int nlapi_get_zones_composition_from_all_namespaces(void *zones);
/* The composition of the family that has not landed yet: -1 (ENOSYS). */
int nlapi_get_acl_statistics_from_all_namespaces(void *acl_all);

/* ------------------------------------------------------------------------
 * QoS statistics: the caller's request of traffic-control objects, by
 * handle, per device. Natural alignment (not packed).
 *
 * A slot's handle is the kernel's 32-bit traffic-control handle
 * (major << 16 | minor, tc's "1:10" is 0x10010) in the low bits of the u64;
 * its parent, when not 0, is the object's parent handle the same way and
 * must match too (0 matches any parent). The words the composition fills:
 *   word[0] (statistic word 2) bytes        word[3] (5) overlimits
 *   word[1] (3)                packets      word[4] (6) rate, bit/s
 *   word[2] (4)                drops        word[5] (7) rate, packets/s
 * from the object's TCA_STATS2 block (basic, queue and rate-estimator
 * statistics); an object without a block leaves its words 0.
 * ---------------------------------------------------------------------- */
#define NLAPI_QOS_DEVS_MAX 32768
#define NLAPI_QOS_POLICIES_MAX 1024
#define NLAPI_QOS_CLASSES_MAX 3072
#define NLAPI_QOS_MATCHES_MAX 24576
#define NLAPI_QOS_RULES_MAX 1533
#define NLAPI_QOS_POLICERS_MAX 3072

typedef struct KRTinfo_qos_stats_slot_s {
    uint64_t handle;
    uint64_t parent;
    uint64_t word[6]; /* statistic words 2 to 7 */
} KRTinfo_qos_stats_slot_t;

typedef struct KRTinfo_qos_acl_stats_s {
    KRTinfo_qos_stats_slot_t *match_acl_rules[NLAPI_QOS_RULES_MAX];
    uint32_t match_acl_rules_cnt;
} KRTinfo_qos_acl_stats_t;

typedef struct KRTinfo_qos_stats_dev_s {
    uint32_t first;
    char vrf[NLAPI_VRF_LEN];
    char ifname[NLAPI_IFNAME_LEN];
    KRTinfo_qos_stats_slot_t *policies[NLAPI_QOS_POLICIES_MAX];
    uint32_t policies_cnt;
    KRTinfo_qos_stats_slot_t *classes[NLAPI_QOS_CLASSES_MAX];
    uint32_t classes_cnt;
    KRTinfo_qos_acl_stats_t *match_acls[NLAPI_QOS_MATCHES_MAX];
    uint32_t match_acls_cnt;
    KRTinfo_qos_stats_slot_t *match_dscps[NLAPI_QOS_MATCHES_MAX];
    uint32_t match_dscps_cnt;
    KRTinfo_qos_stats_slot_t *match_mpls_exps[NLAPI_QOS_MATCHES_MAX];
    uint32_t match_mpls_exps_cnt;
    KRTinfo_qos_stats_slot_t *match_protocol_nhrp[NLAPI_QOS_CLASSES_MAX];
    uint32_t match_protocol_nhrp_cnt;
    KRTinfo_qos_stats_slot_t *match_apps[NLAPI_QOS_CLASSES_MAX];
    uint32_t match_apps_cnt;
    KRTinfo_qos_stats_slot_t *policers[NLAPI_QOS_POLICERS_MAX];
    uint32_t policers_cnt;
} KRTinfo_qos_stats_dev_t;

typedef struct KRTinfo_qos_stats_req_s {
    KRTinfo_qos_stats_dev_t *qos[NLAPI_QOS_DEVS_MAX];
    uint32_t dev_cnt;   /* set by the caller */
    uint32_t found_cnt; /* slots the composition filled */
} KRTinfo_qos_stats_req_t;

/* For each device record of `qos_all` (a KRTinfo_qos_stats_req_t), in its
 * VRF (empty: the default namespace): the link named `ifname` (absent: no
 * counters, no failure), its qdiscs, classes and filters dumped, each slot
 * matched by handle (and parent) and its words filled. found_cnt counts
 * the slots filled. 0, or -1 (errno) when a dump fails or is malformed. */
int nlapi_get_qos_statistic_from_all_namespaces(void *qos_all);


/* ------------------------------------------------------------------------
 * Interface addresses and neighbour deletion, in the calling thread's
 * network namespace (enter a VRF first to work on it).
 * ---------------------------------------------------------------------- */
struct ifaddrs;
/* Every IPv4 and IPv6 address of the namespace as a list of standard
 * ifaddrs records (next, name, address, netmask; no flags or data). 0, or
 * -1 with errno; free the list with nlapi_freeifaddrs. */
int nlapi_getifaddrs(struct ifaddrs **list);
void nlapi_freeifaddrs(struct ifaddrs *list);
/* Deletes each entry's neighbour (interface name, IP address) from the
 * kernel's table. An entry that is already gone is no failure. 0, or -1
 * with errno of the first failure (the other entries are still tried). */
int nlapi_delete_neighbors(const nlapi_arp_t *entries, size_t count);

/* Sends one request on the netlink socket fd (NLM_F_REQUEST | NLM_F_ACK
 * added; the caller sets the sequence number) and reads the replies up to
 * the kernel's acknowledgement of that number, skipping the others: 0, or
 * -1 with errno (the kernel's refusal; EPROTO for a reply that ends
 * early or is malformed). */
struct nlmsghdr;
int nlapi_request_ack(int fd, struct nlmsghdr *req);

/* ------------------------------------------------------------------------
 * Switch-port VLAN configuration (nlapi_switchport.cpp): the default
 * namespace's bridge ports that are front ports or port channels, from the
 * kernel's bridge VLAN tables. Bit sets are the configuration library's
 * VLAN form (u16 count 4094, then 512 bytes; bit i = VLAN i + 1).
 * ---------------------------------------------------------------------- */
#define NLAPI_SWITCHPORTS_MAX 25
enum {
    NLAPI_FRAME_TYPES_ALL = 0,      /* tagged and untagged frames (a Linux bridge port) */
    NLAPI_FRAME_TYPES_TAGGED = 1,
    NLAPI_FRAME_TYPES_UNTAGGED = 2
};
#pragma pack(push, 1)
typedef struct nlapi_switchport_s {
    uint8_t desc[9];            /*    0 KRTconfig_iface_desc_t of the port */
    uint8_t pad0[3];
    uint32_t frame_types;       /*   12 NLAPI_FRAME_TYPES_* */
    uint8_t ingress_filtering;  /*   16 the bridge filters by VLAN */
    uint8_t pad1[3];
    uint32_t pvid;              /*   20 0 = none */
    uint8_t taggeds[514];       /*   24 */
    uint8_t untaggeds[514];     /*  538 */
} nlapi_switchport_t;
typedef struct nlapi_switchports_s {
    nlapi_switchport_t ports[NLAPI_SWITCHPORTS_MAX];
    uint32_t count;             /* 26300 */
} nlapi_switchports_t;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(nlapi_switchport_t) == 1052, "nlapi_switchport_t");
static_assert(offsetof(nlapi_switchport_t, frame_types) == 12 && offsetof(nlapi_switchport_t, pvid) == 20 &&
                  offsetof(nlapi_switchport_t, taggeds) == 24 && offsetof(nlapi_switchport_t, untaggeds) == 538,
              "nlapi_switchport_t layout");
static_assert(offsetof(nlapi_switchports_t, count) == 26300, "nlapi_switchports_t");
#endif
/* Fills *ports (zeroed first); 0, or -1 (errno). At most 25 ports. */
int nlapi_switchport_get_cfg(nlapi_switchports_t *ports);
/* One message of that dump into *ports: 0 (taken or skipped), 1 when the
 * table is full, -1 for a malformed message. */
struct nlmsghdr;
int nlapi_switchport_from_msg(const struct nlmsghdr *nlh, nlapi_switchports_t *ports);

/* ------------------------------------------------------------------------
 * Remote-access helpers (nlapi_ra.cpp), in the calling thread's network
 * namespace (enter a VRF first to work on it).
 * ---------------------------------------------------------------------- */
/* The IPv4 peer address (network byte order) of the point-to-point
 * interface `name`: 0 with *address set (0 when the interface has no peer
 * address), -1 with errno (ENODEV: no such interface). */
int nlapi_get_peer_address_by_interface_name(const char *name, uint32_t *address);
/* Field-by-field a - b (0 where b is larger) and a + b of two counter
 * blocks into result (which may be a or b). */
void nlapi_if_netstat_sub(nlapi_if_netstat_t *result, const nlapi_if_netstat_t *a,
                          const nlapi_if_netstat_t *b);
void nlapi_if_netstat_add(nlapi_if_netstat_t *result, const nlapi_if_netstat_t *a,
                          const nlapi_if_netstat_t *b);

/* A WireGuard interface from the kernel's "wireguard" generic-netlink
 * family. Keys: only public keys are copied; the private and preshared
 * keys the kernel may send are never kept. */
#define NLAPI_WG_KEY_LEN 32
typedef struct nlapi_wg_allowedip_s {
    uint16_t family;                       /*   0 AF_INET or AF_INET6 */
    uint8_t pad0[2];
    uint8_t addr[16];                      /*   4 IPv4 in the first 4 bytes */
    uint8_t cidr;                          /*  20 */
    uint8_t pad1[3];
    struct nlapi_wg_allowedip_s *next;     /*  24 */
} nlapi_wg_allowedip_t;
typedef struct nlapi_wg_peer_s {
    uint32_t flags;                        /*   0 */
    uint8_t public_key[NLAPI_WG_KEY_LEN];  /*   4 */
    uint8_t reserved36[32];                /*  36 never filled */
    uint8_t endpoint[28];                  /*  68 sockaddr_in or sockaddr_in6, zero if none */
    int64_t last_handshake_sec;            /*  96 */
    int64_t last_handshake_nsec;           /* 104 */
    uint64_t rx_bytes;                     /* 112 */
    uint64_t tx_bytes;                     /* 120 */
    uint16_t keepalive_interval;           /* 128 */
    uint16_t number;                       /* 130 1-based position in the kernel's peer list */
    uint8_t pad132[4];
    nlapi_wg_allowedip_t *first_allowedip; /* 136 */
    nlapi_wg_allowedip_t *last_allowedip;  /* 144 */
    struct nlapi_wg_peer_s *next_peer;     /* 152 */
} nlapi_wg_peer_t;
typedef struct nlapi_wg_iface_s {
    char name[16];                         /*   0 */
    uint32_t ifindex;                      /*  16 */
    uint32_t flags;                        /*  20 */
    uint8_t public_key[NLAPI_WG_KEY_LEN];  /*  24 */
    uint8_t reserved56[32];                /*  56 never filled */
    uint32_t fwmark;                       /*  88 */
    uint16_t listen_port;                  /*  92 */
    uint8_t pad94[2];
    nlapi_wg_peer_t *first_peer;           /*  96 */
    nlapi_wg_peer_t *last_peer;            /* 104 */
} nlapi_wg_iface_t;
#ifdef __cplusplus
static_assert(sizeof(nlapi_wg_allowedip_t) == 32 && offsetof(nlapi_wg_allowedip_t, addr) == 4 &&
                  offsetof(nlapi_wg_allowedip_t, next) == 24,
              "nlapi_wg_allowedip_t layout");
static_assert(offsetof(nlapi_wg_peer_t, rx_bytes) == 112 && offsetof(nlapi_wg_peer_t, tx_bytes) == 120 &&
                  offsetof(nlapi_wg_peer_t, number) == 130 && offsetof(nlapi_wg_peer_t, first_allowedip) == 136 &&
                  offsetof(nlapi_wg_peer_t, last_allowedip) == 144 && offsetof(nlapi_wg_peer_t, next_peer) == 152,
              "nlapi_wg_peer_t layout");
static_assert(offsetof(nlapi_wg_iface_t, ifindex) == 16 && offsetof(nlapi_wg_iface_t, first_peer) == 96,
              "nlapi_wg_iface_t layout");
#endif
/* Fills *iface (zeroed first) with the device `name` and its peers. 0, or
 * -1 with errno: EOPNOTSUPP when the kernel has no WireGuard family, ENODEV
 * when `name` is not a WireGuard device, EBADMSG for a malformed reply.
 * Release the peers with nlapi_wireguard_free_iface (also after a failure). */
int nlapi_wireguard_get_iface(const char *name, nlapi_wg_iface_t *iface);
/* Frees every peer and allowed-address record and empties the lists. */
void nlapi_wireguard_free_iface(nlapi_wg_iface_t *iface);
/* One reply message of the WG_CMD_GET_DEVICE dump into *iface (a device too
 * large for one message comes in several; a peer may continue in the next
 * one). 0, or -1 for a malformed message. */
int nlapi_wireguard_parse_msg(const struct nlmsghdr *nlh, nlapi_wg_iface_t *iface);

#ifdef __cplusplus
}
#endif

#endif
