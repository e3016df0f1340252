/*
 * KRTinfo_qos.h - the QoS configuration tree's records (library-internal).
 *
 * The host builds the tree element by element; the statistics walk and the
 * backup file read it through these layouts.
 */
#ifndef KRTINFO_TRAFFIC_QOS_H
#define KRTINFO_TRAFFIC_QOS_H

#include "KRTconfig.h"
#include "KRTinfo.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

/* The three base shapers (queue shaper, interface shaper, rate limiter). */
typedef struct qos_base_shape_s {
    KRTinfo_object_hdr_t hdr;
    // Zero means there is nothing to count: the statistics walk asks for this shaper only when its
    // header is active and the handle is non-zero.
    uint64_t handle;
    // The three counters must stay adjacent and in this order, because the read-back writes words
    // 0, 1 and 2 of the reply slot as consecutive 8-byte values starting here. The 13-byte packed
    // header leaves them unaligned, so they are accessed through packed_get and packed_put.
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
} qos_base_shape_t;

typedef struct qos_base_iface_queue_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t number;
    // Counted only when both the queue and this shaper are active.
    qos_base_shape_t qos_base_iface_queue_shape;
} qos_base_iface_queue_t;

typedef struct qos_base_iface_queues_s {
    KRTinfo_object_hdr_t hdr;
    // Embedded records, not pointers, so the walk visits all eight and relies on the active bits.
    qos_base_iface_queue_t element[8];
} qos_base_iface_queues_t;

typedef struct qos_base_iface_s {
    KRTinfo_object_hdr_t hdr;
    // desc and vrf must keep the same offsets as in qos_iface_t (13 and 22): the statistics code
    // reads the names of both kinds of interface through that one type, and static asserts hold it
    // to this.
    KRTconfig_iface_desc_t desc;
    char vrf[32];
    qos_base_shape_t qos_base_iface_shape;
    qos_base_iface_queues_t qos_base_iface_queues;
    qos_base_shape_t qos_base_iface_rate_limit;
} qos_base_iface_t;

typedef struct qos_base_ifaces_s {
    KRTinfo_object_hdr_t hdr;
    // A null entry is an unused slot. The length must equal that of qos_ifaces_t and the walk's
    // own limit, since one loop serves both lists.
    qos_base_iface_t *element[32388];
} qos_base_ifaces_t;

typedef struct qos_iface_policy_shape_s {
    KRTinfo_object_hdr_t hdr;
    uint64_t handle;
    // Five adjacent counters with no counter_5: the read-back fills them from slot words 0, 1, 2,
    // 4 and 5, so word 3 is skipped.
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
    uint64_t counter_6;
    uint64_t counter_7;
} qos_iface_policy_shape_t;

typedef struct qos_iface_policy_police_s {
    KRTinfo_object_hdr_t hdr;
    uint64_t parent;
    // Zero here leaves the whole policer out of the request, whatever the other two handles hold.
    // Otherwise all three handles are requested, each with the same parent.
    uint64_t conform_handle;
    uint64_t exceed_handle;
    uint64_t violate_handle;
    // Three groups of four counters, 32 bytes apart and in the order of the handles. The read-back
    // writes group k at 32 * k from conform_counter_2, so the exceed group starts at 32 and the
    // violate group at 64; each takes slot words 0, 1, 4 and 5.
    uint64_t conform_counter_2, conform_counter_3, conform_counter_6, conform_counter_7;
    uint64_t exceed_counter_2, exceed_counter_3, exceed_counter_6, exceed_counter_7;
    uint64_t violate_counter_2, violate_counter_3, violate_counter_6, violate_counter_7;
} qos_iface_policy_police_t;

typedef struct qos_iface_policy_class_shape_s {
    KRTinfo_object_hdr_t hdr;
    // Exactly 1 puts the handle among the request's policies; any other value puts it among the
    // classes.
    uint8_t is_qdisc;
    // When this is zero or the shape is inactive, the walk skips the entire class, including its
    // matches and policers.
    uint64_t handle;
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
    uint64_t counter_6;
    uint64_t counter_7;
} qos_iface_policy_class_shape_t;

// A rule has no counters of its own; what is read for its handle is added to the ACL that holds
// it.
typedef struct qos_iface_policy_class_match_acl_rule_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t number;
    uint64_t handle;
    uint64_t parent;
} qos_iface_policy_class_match_acl_rule_t;

typedef struct qos_iface_policy_class_match_acl_rules_s {
    KRTinfo_object_hdr_t hdr;
    // The walk repeats this length as a literal, so both must change together.
    qos_iface_policy_class_match_acl_rule_t *element[1533];
} qos_iface_policy_class_match_acl_rules_t;

typedef struct qos_iface_policy_class_match_acl_s {
    KRTinfo_object_hdr_t hdr;
    char name[32];
    // Sums over the rules in the request: the read-back zeroes all five, then adds each rule's
    // words. Two rules whose first words are 10 and 32 leave 42 here, and an active ACL with no
    // counted rule ends at zero.
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
    uint64_t counter_6;
    uint64_t counter_7;
    qos_iface_policy_class_match_acl_rules_t qos_iface_policy_class_match_acl_rules;
} qos_iface_policy_class_match_acl_t;

typedef struct qos_iface_policy_class_match_acls_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_policy_class_match_acl_t *element[8];
} qos_iface_policy_class_match_acls_t;

/* A DSCP or an MPLS EXP match: the value (0xFFFFFFFF unset), handle, parent
 * and five counters. */
typedef struct qos_iface_policy_class_match_value_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t value;
    uint64_t handle;
    uint64_t parent;
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
    uint64_t counter_6;
    uint64_t counter_7;
} qos_iface_policy_class_match_value_t;

typedef struct qos_iface_policy_class_match_values_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_policy_class_match_value_t *element[8];
} qos_iface_policy_class_match_values_t;

/* The application and NHRP-protocol matches. */
typedef struct qos_iface_policy_class_match_handle_s {
    KRTinfo_object_hdr_t hdr;
    // Only a non-zero handle decides whether this match is counted; the header's active bit is not
    // consulted.
    uint64_t handle;
    uint64_t parent;
    uint64_t counter_2;
    uint64_t counter_3;
    uint64_t counter_4;
    uint64_t counter_6;
    uint64_t counter_7;
} qos_iface_policy_class_match_handle_t;

typedef struct qos_iface_policy_class_match_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_policy_class_match_acls_t qos_iface_policy_class_match_acls;
    qos_iface_policy_class_match_values_t qos_iface_policy_class_match_dscps;
    qos_iface_policy_class_match_values_t qos_iface_policy_class_match_mpls_exps;
    qos_iface_policy_class_match_handle_t qos_iface_policy_class_match_apps;
    qos_iface_policy_class_match_handle_t qos_iface_policy_class_match_protocol_nhrp;
} qos_iface_policy_class_match_t;

typedef struct qos_iface_policy_class_s {
    KRTinfo_object_hdr_t hdr;
    char name[284];
    qos_iface_policy_class_shape_t qos_iface_policy_class_shape;
    qos_iface_policy_police_t qos_iface_policy_police_input;
    qos_iface_policy_police_t qos_iface_policy_police_output;
    qos_iface_policy_class_match_t qos_iface_policy_class_match;
} qos_iface_policy_class_t;

typedef struct qos_iface_policy_classes_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_policy_class_t *element[3072];
} qos_iface_policy_classes_t;

typedef struct qos_iface_policy_s {
    KRTinfo_object_hdr_t hdr;
    char name_policy[284];
    char input_policy[284];
    char input_class[284];
    qos_iface_policy_classes_t qos_iface_policy_classes;
    // Unlike a class's shape, an inactive one here drops only its own counters; the policers and
    // classes of the policy are still walked.
    qos_iface_policy_shape_t qos_iface_policy_shape;
    qos_iface_policy_police_t qos_iface_policy_police_input;
    qos_iface_policy_police_t qos_iface_policy_police_output;
} qos_iface_policy_t;

typedef struct qos_iface_policies_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_policy_t *element[1024];
} qos_iface_policies_t;

typedef struct qos_iface_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    char vrf[32];
    qos_iface_policies_t qos_iface_policies;
} qos_iface_t;

typedef struct qos_ifaces_s {
    KRTinfo_object_hdr_t hdr;
    qos_iface_t *element[32388];
} qos_ifaces_t;

// The backup compares this record with a fresh one, skipping the 8-byte parent link at offset 5 of
// each of the three headers. With 8-byte pointers the lists start at 13 and 259,130, so bytes 5 to
// 12, 18 to 25 and 259,135 to 259,142 are left out. Another embedded list would need its own gap
// in those ranges.
typedef struct qos_s {
    KRTinfo_object_hdr_t hdr;
    qos_base_ifaces_t qos_base_ifaces;
    qos_ifaces_t qos_ifaces;
} qos_t;

/* The filter record of qos_base_ifaces: the last interface named. */
typedef struct KRTinfo_qos_base_ifaces_filter_s {
    uint8_t on;
    char text[512];
} KRTinfo_qos_base_ifaces_filter_t;

#pragma pack(pop)

namespace krt
{
/* The traffic-control counters of the handles stored in one of the two
 * interface lists (`base`: qos_base_ifaces), fetched through the netlink
 * query worker and copied into the records. 0, or -1. */
int qos_collect(const char *func, void *list, bool base) noexcept;
} // namespace krt

#endif
