/*
 * KRTinfo_wan.h - the WAN load balancer's records (library-internal): the
 * two trees' elements and the balancer's dump records they are read from.
 */
#ifndef KRTINFO_TRAFFIC_WAN_H
#define KRTINFO_TRAFFIC_WAN_H

#include "KRTconfig.h"
#include "KRTinfo.h"
#include "KRTnetwork.h"

#include <cstdint>

#pragma pack(push, 1)
typedef struct wan_test_s {
    KRTinfo_object_hdr_t hdr;
    network_ip_address_t address;
    uint32_t v49, v53;
    uint8_t b57, b58, b59;
    uint32_t w[6];
} wan_test_t;
typedef struct wan_tests_s {
    KRTinfo_object_hdr_t hdr;
    wan_test_t element[50];
} wan_tests_t;
typedef struct wan_outbound_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    char vrf[32];
    network_ip_address_t nexthop;
    network_ip_address_t source;
    wan_tests_t tests;
    uint64_t last_time_success;
    uint64_t last_time_failure;
    uint64_t last_time_state_changed;
    int32_t success_cnt;
    int32_t failure_cnt;
    uint8_t is_nexthop_dhcp;
    uint8_t is_nexthop_tunnel;
    uint8_t active;
} wan_outbound_t;
typedef struct wan_outbounds_s {
    KRTinfo_object_hdr_t hdr;
    wan_outbound_t *element[50];
} wan_outbounds_t;
typedef struct wan_rule_outbound_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    uint8_t b22;
} wan_rule_outbound_t;
typedef struct wan_rule_outbounds_s {
    KRTinfo_object_hdr_t hdr;
    wan_rule_outbound_t element[50];
} wan_rule_outbounds_t;
typedef struct wan_rule_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t id;
    char vrf[32];
    uint8_t protocol;
    uint8_t failover;
    wan_rule_outbounds_t outbounds;
} wan_rule_t;
typedef struct wan_rules_s {
    KRTinfo_object_hdr_t hdr;
    wan_rule_t *element[50];
} wan_rules_t;
typedef struct wan_route_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t id;
    network_ip_prefix_t target;
    network_ip_address_t failover_nexthop;
    int32_t metric;
    uint32_t rule_id;
} wan_route_t;
typedef struct wan_routes_s {
    KRTinfo_object_hdr_t hdr;
    wan_route_t *element[11000];
} wan_routes_t;
typedef struct wan_s {
    KRTinfo_object_hdr_t hdr;
    wan_outbounds_t outbounds;
    wan_rules_t rules;
    wan_routes_t routes;
} wan_t;
/* The filter record of the three pointer lists. */
typedef struct KRTinfo_wan_filter_s {
    uint8_t active;
    char *str;
} KRTinfo_wan_filter_t;
#pragma pack(pop)

/* The dump records (machine byte order, texts terminated within their
 * fields when the balancer wrote them well). */
#pragma pack(push, 1)
typedef struct wlb_test_s {
    char address[46];
    uint32_t v46, v50;
    uint8_t b54, b55, b56, unused57;
    uint32_t w[6];
} wlb_test_t;
typedef struct wlb_outbound_s {
    char ifname[64];
    char vrf[32];
    char nexthop[46];
    char source[46];
    wlb_test_t tests[50];
    uint8_t tests_cnt;
    uint64_t last_time_success, last_time_failure, last_time_state_changed;
    uint32_t success_cnt, failure_cnt;
    uint8_t is_nexthop_dhcp, is_nexthop_tunnel, active;
} wlb_outbound_t;
typedef struct wlb_rule_outbound_s {
    char ifname[64];
    uint8_t b64;
    uint8_t ipv6;
} wlb_rule_outbound_t;
typedef struct wlb_rule_s {
    wlb_rule_outbound_t outbounds[50];
    uint8_t outbounds_cnt;
    char vrf[32];
    uint8_t unused3333[4];
    uint32_t id;
    uint8_t failover;
    uint8_t ipv6;
} wlb_rule_t;
typedef struct wlb_route_s {
    char target[50];
    char failover_nexthop[46];
    uint32_t metric;
    uint32_t id;
    uint32_t rule_id;
    uint8_t ipv6;
} wlb_route_t;
#pragma pack(pop)

namespace krt
{
/* One dump record into a fresh element of the tree (`ip6`: the IPv6 one);
 * false after the trace of what did not parse (the element keeps what was
 * written). */
bool wan_outbound_from_record(const char *func, const wlb_outbound_t &r, void *e, bool ip6) noexcept;
bool wan_rule_from_record(const char *func, const wlb_rule_t &r, void *e, bool ip6) noexcept;
bool wan_route_from_record(const char *func, const wlb_route_t &r, void *e, bool ip6) noexcept;
} // namespace krt

#endif
