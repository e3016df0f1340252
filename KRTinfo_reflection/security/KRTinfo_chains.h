/*
 * KRTinfo_chains.h - the firewall's numbered rules ("chains") and the
 * ARP-inspection counters ("arp-attacks"): records and the parsers that
 * tests and fuzzers call without the system (library-internal).
 */
#ifndef KRTINFO_SECURITY_CHAINS_H
#define KRTINFO_SECURITY_CHAINS_H

#include "KRTinfo.h"
#include "KRTconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/netlink.h>

#pragma pack(push, 1)
typedef struct chain_s {
    KRTinfo_object_hdr_t hdr;
    uint64_t pkts;
    uint64_t bytes;
    uint64_t handle;
    int32_t rule_number;
    uint32_t table; /* 0 "cfgsyncmgr_raw", 1 "cfgsyncmgr_filter" */
    uint32_t action;
    char chain_name[30];
    char vrf_instance[32];
    uint32_t ip_version;
} chain_t;
typedef struct chains_s {
    KRTinfo_object_hdr_t hdr;
    chain_t element[10000];
} chains_t;

typedef struct firewall_arp_attack_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;
    char vrf_instance[32];
    uint64_t counter;
} firewall_arp_attack_t;
typedef struct firewall_arp_attacks_s {
    KRTinfo_object_hdr_t hdr;
    firewall_arp_attack_t *element[4000];
} firewall_arp_attacks_t;
#pragma pack(pop)

static_assert(sizeof(chain_t) == 115);
static_assert(offsetof(chain_t, pkts) == 13 && offsetof(chain_t, bytes) == 21 && offsetof(chain_t, handle) == 29);
static_assert(offsetof(chain_t, rule_number) == 37 && offsetof(chain_t, table) == 41 &&
              offsetof(chain_t, action) == 45);
static_assert(offsetof(chain_t, chain_name) == 49 && offsetof(chain_t, vrf_instance) == 79 &&
              offsetof(chain_t, ip_version) == 111);
static_assert(sizeof(chains_t) == 1150013);
static_assert(sizeof(firewall_arp_attack_t) == 62);
static_assert(offsetof(firewall_arp_attack_t, desc) == 13 && offsetof(firewall_arp_attack_t, vrf_instance) == 22 &&
              offsetof(firewall_arp_attack_t, counter) == 54);
static_assert(sizeof(firewall_arp_attacks_t) == 32013);

/* One numbered rule as a namespace's dump gives it. */
typedef struct nft_chain_rule_s {
    char chain_name[32]; /* at most 29 characters */
    int32_t rule_number;
    uint64_t pkts;
    uint64_t bytes;
    uint64_t handle;
    uint32_t table;
    uint32_t action;
    char vrf[32];
} nft_chain_rule_t;
/* The working record of one prepare. */
typedef struct nft_chains_s {
    uint32_t count;
    nft_chain_rule_t rule[10000];
    char netns[32]; /* the namespace being read; empty for the default one */
} nft_chains_t;
/* The static filter record of "chains". */
typedef struct KRTinfo_chains_filter_s {
    uint8_t set;
    uint32_t ip_version;
    char chain_name[32];
    int32_t rule_number;
    char vrf[32];
} KRTinfo_chains_filter_t;
/* The static filter record of "arp-attacks". */
typedef struct KRTinfo_firewall_arp_attacks_filter_s {
    uint8_t set;
    uint32_t iface_filter;
    char vrf[32];
    char ifaces[512];
} KRTinfo_firewall_arp_attacks_filter_t;

static_assert(sizeof(nft_chain_rule_t) == 104);
static_assert(offsetof(nft_chain_rule_t, rule_number) == 32 && offsetof(nft_chain_rule_t, pkts) == 40 &&
              offsetof(nft_chain_rule_t, handle) == 56 && offsetof(nft_chain_rule_t, table) == 64 &&
              offsetof(nft_chain_rule_t, action) == 68 && offsetof(nft_chain_rule_t, vrf) == 72);
static_assert(offsetof(nft_chains_t, rule) == 8 && offsetof(nft_chains_t, netns) == 1040008);
static_assert(sizeof(KRTinfo_chains_filter_t) == 76);
static_assert(offsetof(KRTinfo_chains_filter_t, ip_version) == 4 && offsetof(KRTinfo_chains_filter_t, chain_name) == 8 &&
              offsetof(KRTinfo_chains_filter_t, rule_number) == 40 && offsetof(KRTinfo_chains_filter_t, vrf) == 44);
static_assert(sizeof(KRTinfo_firewall_arp_attacks_filter_t) == 552);
static_assert(offsetof(KRTinfo_firewall_arp_attacks_filter_t, vrf) == 8 &&
              offsetof(KRTinfo_firewall_arp_attacks_filter_t, ifaces) == 40);

/* Rule verdict to the chain's action value. */
extern "C" int KRTinfo_parse_nft_chain_action(int verdict, const char *chain) noexcept;

namespace krt::chains
{

/* The dump state of one prepare: the working record, and whether a rule
 * that qualified found no record. */
struct Work {
    nft_chains_t rec;
    bool cut;
};

/* One rule message of a dump into the next record of `w` (skipped with a
 * trace when it is no numbered rule of the two tables or does not parse).
 * `len` bounds the message. Always asks the dump to go on. */
int rule_message(const nlmsghdr *nlh, size_t len, Work *w) noexcept;

} // namespace krt::chains

namespace krt::arp
{

/* One counter line: "<linux name> <namespace inode> <counter>". false when
 * it does not give the three values. */
struct Line {
    char ifname[16];
    unsigned inode;
    unsigned long counter;
};
bool scan_line(const char *text, Line &out) noexcept;
/* Reads counter lines from f in 48-character pieces, calling
 * fn(line, arg) for each (0 go on, non-zero: stop and return it); a piece
 * that does not scan ends the read with 0 (traced as the prepare's "bad
 * line in %s: %s"). */
int read_lines(FILE *f, const char *path, int (*fn)(const Line &, void *), void *arg) noexcept;

} // namespace krt::arp

#endif
