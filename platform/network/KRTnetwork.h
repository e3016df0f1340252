/*
 * KRTnetwork.h - the network library (our stand-in): IP versions,
 * addresses, prefixes and MAC addresses.
 */
#ifndef KRT_PLATFORM_KRTNETWORK_H
#define KRT_PLATFORM_KRTNETWORK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IP version words: the first u32 of every address record. DNS marks a
 * record that holds a host name to resolve, not an address. */
typedef uint32_t network_ip_version_t;
enum {
    NETWORK_IP_VERSION_NONE = 0,
    NETWORK_IP_VERSION_4 = 1,
    NETWORK_IP_VERSION_6 = 2,
    NETWORK_IP_VERSION_DNS = 3
};

#pragma pack(push, 1)
/* The compact address: version and 16 address bytes (network order; an
 * IPv4 address in the first 4). */
typedef struct {
    network_ip_version_t version; /* 0 */
    uint8_t addr[16];             /* 4 */
} network_ip_address_only_t;
/* Compact address and port, as connection records keep them. */
typedef struct {
    network_ip_address_only_t address; /* 0 */
    uint32_t port;                     /* 20 */
} network_ip_address_port_only_t;
/* The full address record (36 bytes). */
typedef struct {
    network_ip_version_t version; /* 0 */
    uint8_t addr[16];             /* 4 */
    uint32_t port;                /* 20: 0 when none */
    uint32_t scope_id;            /* 24: IPv6 zone index, 0 when none */
    uint8_t reserved[8];          /* 28: zero */
} network_ip_address_t;
/* Address and prefix length (40 bytes). */
typedef struct {
    network_ip_address_t address; /* 0 */
    uint32_t masklen;             /* 36 */
} network_ip_prefix_t;
/* MAC address: 6 bytes and a set flag (1 once a value was stored). */
typedef struct {
    uint8_t addr[6];
    uint8_t is_set;
} network_mac_address_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(network_ip_address_only_t) == 20, "network_ip_address_only_t");
static_assert(sizeof(network_ip_address_port_only_t) == 24, "network_ip_address_port_only_t");
static_assert(sizeof(network_ip_address_t) == 36, "network_ip_address_t");
static_assert(sizeof(network_ip_prefix_t) == 40, "network_ip_prefix_t");
static_assert(sizeof(network_mac_address_t) == 7, "network_mac_address_t");
#endif

/* Text sizes that always suffice. */
#define NETWORK_IP_ADDRESS_STRLEN 46
#define NETWORK_IP_PREFIX_STRLEN 50
#define NETWORK_MAC_ADDRESS_STRLEN 18

/* Versions */
void network_ip_version_init(network_ip_version_t *v); /* NONE */
/* "ipv4", "ip4", "4", "inet" -> 1; "ipv6", "ip6", "6", "inet6" -> 2; else 0 */
network_ip_version_t network_ip_parse_version(const char *s);
const char *network_ip_stringize_version(network_ip_version_t v); /* "ipv4", "ipv6", "dns", "none" */
int network_ip_version_is_valid(network_ip_version_t v);         /* IPv4 or IPv6 */
int network_ip_version_is_ip4(network_ip_version_t v);
int network_ip_version_is_ip6(network_ip_version_t v);
int network_ip_version_is_dns(network_ip_version_t v);
int network_ip_version_eq(network_ip_version_t a, network_ip_version_t b);
network_ip_version_t network_ip_version(const network_ip_address_t *a); /* NONE for NULL */

/* Addresses. Parsers give 0, or -1 leaving the record unchanged;
 * stringizers give buf, or NULL when the record is not valid or the text
 * does not fit (buf emptied when size > 0). */
void network_ip_address_init(network_ip_address_t *a);
void network_ip_port_init(uint32_t *port);
void network_ip_address_port_only_init(network_ip_address_port_only_t *a);
int network_ip_parse_address(const char *s, network_ip_address_t *a);
char *network_ip_stringize_address(const network_ip_address_t *a, char *buf, size_t size);
char *network_ip_address_stringize(const network_ip_address_t *a, char *buf, size_t size);
/* Per-thread static buffer; "" when the record is not valid. */
const char *network_ip_stringize_address_static(const network_ip_address_t *a);
/* Address bytes (network order) of `version` from p: 4 for IPv4, 16 for
 * IPv6; 0, or -1 for another version or NULL. */
int network_ip_address_from_uint32_ptr(network_ip_address_t *a, network_ip_version_t version,
                                       const void *p);
int network_ip_address_only_to_network_ip_address(const network_ip_address_only_t *in,
                                                  network_ip_address_t *out);
/* Order: version, then address bytes. <0, 0, >0. */
int network_ip_address_cmp(const network_ip_address_t *a, const network_ip_address_t *b);
/* 1 when both have the same version and address bytes (port and zone not
 * compared), else 0. */
int network_ip_address_eq(const network_ip_address_t *a, const network_ip_address_t *b);
int network_ip_address_version_eq(const network_ip_address_t *a, const network_ip_address_t *b);
int network_ip_address_is_valid(const network_ip_address_t *a);
int network_ip_address_is_default(const network_ip_address_t *a); /* as _init leaves it */
int network_ip_address_is_link_local(const network_ip_address_t *a); /* 169.254/16, fe80::/10 */
/* 1 for a valid loopback address (127/8, ::1), else 0. */
int network_ip_address_is_valid_loopback(const network_ip_address_t *a);
/* 1 when the prefix is valid and holds the address (same version, the
 * first masklen bits equal), else 0. */
int network_ip_prefix_contains(const network_ip_prefix_t *p, const network_ip_address_t *a);
/* The length of a netmask held as an address; -1 when it is not a
 * contiguous mask or not valid. */
int network_ip_address_masklen_get(const network_ip_address_t *mask);
void network_ip_address_t_bswap(network_ip_address_t *a);

/* Prefixes: "addr/len" or a bare address (full length). The _route form
 * also clears the host bits ("10.1.2.3/8" -> "10.0.0.0/8"). */
void network_ip_prefix_init(network_ip_prefix_t *p);
int network_ip_parse_prefix(const char *s, network_ip_prefix_t *p);
int network_ip_parse_prefix_route(const char *s, network_ip_prefix_t *p);
char *network_ip_stringize_prefix(const network_ip_prefix_t *p, char *buf, size_t size);
int network_ip_prefix_is_valid(const network_ip_prefix_t *p);
int network_ip_prefix_cmp(const network_ip_prefix_t *a, const network_ip_prefix_t *b);
void network_ip_prefix_t_bswap(network_ip_prefix_t *p);

/* MAC addresses: "aa:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff" or
 * "aabb.ccdd.eeff"; printed "aa:bb:cc:dd:ee:ff". */
void network_mac_address_init(network_mac_address_t *m);
int network_mac_address_parse(const char *s, network_mac_address_t *m);
char *network_mac_address_stringize(const network_mac_address_t *m, char *buf, size_t size);
const char *network_mac_address_stringize_static(const network_mac_address_t *m); /* NULL for NULL */
int network_mac_addresses_cmp(const network_mac_address_t *a, const network_mac_address_t *b);
int network_mac_addresses_cmp_with_mask(const network_mac_address_t *a,
                                        const network_mac_address_t *b,
                                        const network_mac_address_t *mask);

#ifdef __cplusplus
}
#endif

#endif
