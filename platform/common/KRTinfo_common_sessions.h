/*
 * KRTinfo_common_sessions.h - the common info library's session readers
 * (our stand-in): the connection-tracking table of a namespace over
 * ctnetlink, and the state-sync service's sessions (see
 * KRTinfo_common_failover.h), with the records and the context the
 * sessions family hands them.
 *
 * Query words the nftables reader reads itself: "vrf NAME" (the namespace;
 * without it, "1" or "" the default one), "expected" (the expectation
 * table instead of the connections), "ipv4" / "ipv6" (one family; both
 * without). Other words belong to the family's filter.
 */
#ifndef KRT_PLATFORM_KRTINFO_COMMON_SESSIONS_H
#define KRT_PLATFORM_KRTINFO_COMMON_SESSIONS_H

#include "KRTinfo.h"
#include "KRTnetwork.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* One session in the family's element layout. Flag bit 1 (value 2) swaps
 * the roles of the four address-port fields: clear, p1 is the original
 * source, p3 the original destination, p4 the reply source and p2 the
 * reply destination; set, p2 is the original source, p4 the original
 * destination, p3 the reply source and p1 the reply destination. */
typedef struct session_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t position;
    uint32_t id;
    uint16_t icmp_id;
    uint8_t icmp_code;
    uint8_t icmp_type;
    uint8_t protocol;
    uint32_t reader1; /* the reader's: conntrack status bits */
    network_ip_address_port_only_t p1, p2, p3, p4;
    uint64_t pkts;
    uint64_t bytes;
    uint32_t reader2; /* the reader's: seconds left */
    uint16_t flags;
} session_t;
#pragma pack(pop)
#define KRTINFO_SESSION_SWAPPED 0x2

/* The filter record of "sessions". */
typedef struct KRTinfo_sessions_filter_s {
    uint8_t set;
    uint32_t expected;
    uint32_t type; /* 0 nat, 1 without NAT, 2 any */
    int32_t protocol; /* -1 any */
    network_ip_prefix_t in_src, in_dst, out_src, out_dst;
    uint32_t in_src_port, in_dst_port, out_src_port, out_dst_port; /* 0 any */
    network_ip_version_t ip_version;
    uint8_t voip_inner;
} KRTinfo_sessions_filter_t;

/* The context a reader fills through. */
typedef struct KRTinfo_sessions_prepare_ctx_s {
    void *container;
    KRTinfo_sessions_filter_t filter;
    uint8_t overflow;
    char netns[32];
    int (*is_filtered)(const void *session, const void *filter); /* 1 leave out */
    int (*store)(const void *session, void *container, uint8_t *overflow); /* 1 stored */
    void (*swap)(void *session);
    int (*wd)(void);
} KRTinfo_sessions_prepare_ctx_t;

/* The conntrack table (or expectations) of the namespace the query names,
 * each entry as a session record through the context's callbacks; writes
 * the namespace name into the context. The number of sessions stored, -1
 * when the namespace cannot be read. */
int KRTinfo_sessions_nftables_prepare(KRTinfo_sessions_prepare_ctx_t *ctx, const char *str, KRTinfo_err_t *err);
/* The state-sync service's sessions of the VRF the query names (command
 * 0x6108: request char[32] VRF, reply N x 148-byte session records). */
int KRTinfo_sessions_failover_prepare(KRTinfo_sessions_prepare_ctx_t *ctx, const char *str, KRTinfo_err_t *err);
/* 1 when the session does not match the filter record, else 0. */
int KRTinfo_session_is_filtered(const void *filter, const void *session);
int KRTinfo_session_is_filtered2(const void *session, const void *filter);
/* Swaps the session's direction: flag bit 1 flipped. */
void KRTinfo_session_swap_addresses(void *session);

/* One conntrack message of a dump into a session record (the fuzz target's
 * way in): 0, or -1 when it does not parse (skipped by the reader). */
int KRTinfo_sessions_record_from_message(const void *nlmsg, size_t len, session_t *out);

#ifdef __cplusplus
}
static_assert(sizeof(session_t) == 148, "session_t");
static_assert(offsetof(session_t, protocol) == 25 && offsetof(session_t, p1) == 30 && offsetof(session_t, p4) == 102 &&
                  offsetof(session_t, pkts) == 126 && offsetof(session_t, reader2) == 142 &&
                  offsetof(session_t, flags) == 146,
              "session_t fields");
static_assert(sizeof(KRTinfo_sessions_filter_t) == 200, "KRTinfo_sessions_filter_t");
static_assert(offsetof(KRTinfo_sessions_filter_t, in_src) == 16 && offsetof(KRTinfo_sessions_filter_t, out_dst) == 136 &&
                  offsetof(KRTinfo_sessions_filter_t, in_src_port) == 176 &&
                  offsetof(KRTinfo_sessions_filter_t, ip_version) == 192 &&
                  offsetof(KRTinfo_sessions_filter_t, voip_inner) == 196,
              "KRTinfo_sessions_filter_t fields");
static_assert(sizeof(KRTinfo_sessions_prepare_ctx_t) == 280, "KRTinfo_sessions_prepare_ctx_t");
static_assert(offsetof(KRTinfo_sessions_prepare_ctx_t, overflow) == 208 &&
                  offsetof(KRTinfo_sessions_prepare_ctx_t, netns) == 209 &&
                  offsetof(KRTinfo_sessions_prepare_ctx_t, is_filtered) == 248 &&
                  offsetof(KRTinfo_sessions_prepare_ctx_t, wd) == 272,
              "KRTinfo_sessions_prepare_ctx_t fields");
#endif

#endif
