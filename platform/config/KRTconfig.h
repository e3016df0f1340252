/*
 * KRTconfig.h - the configuration library (our stand-in).
 *
 * Interface descriptors and names, the board profile, the interface map of a
 * stock machine, the namespace walk and bounded formatting.
 */
#ifndef KRT_PLATFORM_KRTCONFIG_H
#define KRT_PLATFORM_KRTCONFIG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounded formatter over a buffer [base, base + size): writes at `at` what
 * fits, always terminated, and returns the position of the terminator.
 * Returns NULL, writing nothing, when `base` or `at` is NULL or `at` lies
 * outside the buffer (a NULL `end` makes every later append a no-op), and
 * NULL when the text had to be cut (what fitted stays written). */
char *KRTconfig_snprintf(char *base, size_t size, char *at, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
char *KRTconfig_vsnprintf(char *base, size_t size, char *at, const char *fmt, va_list ap);

/* ------------------------------------------------------------------------
 * The 9-byte interface descriptor.
 *
 *   byte 0     type code (KRTCONFIG_IFACE_*; 0xff: none)
 *   byte 1     stack unit of a port (1..255), 0 for other kinds
 *   byte 2     slot of a port, 0 for other kinds
 *   bytes 3-4  u16 VLAN: the sub-interface's VLAN, or the VLAN of a vlan
 *              interface (0x0fff: none)
 *   bytes 5-6  u16 inner VLAN of a QinQ sub-interface (0x0fff: none)
 *   bytes 7-8  u16 number: the port of a port, else the interface number
 *              (port-channel 3 -> 3, vrrp 5 -> 5)
 *
 * The u16 fields are in host order; KRTconfig_iface_desc_t_bswap reverses
 * them for a peer of the other byte order. The empty descriptor is
 * FF 00 00 FF 0F FF 0F 00 00 (KRTCONFIG_IFACE_DESC_EMPTY).
 * ---------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct {
    uint8_t b[9];
} KRTconfig_iface_desc_t;
/* A list of descriptors as the families keep it: u32 count, then entries. */
#define KRTCONFIG_IFACE_DESC_LIST_MAX 4095
typedef struct {
    uint32_t count;
    KRTconfig_iface_desc_t desc[KRTCONFIG_IFACE_DESC_LIST_MAX];
} KRTconfig_iface_desc_list_t;
#pragma pack(pop)

#define KRTCONFIG_IFACE_DESC_EMPTY {{0xff, 0x00, 0x00, 0xff, 0x0f, 0xff, 0x0f, 0x00, 0x00}}
#define KRTCONFIG_IFACE_VLAN_NONE 0x0fff

/* Type codes (byte 0); all below 64 so a 64-bit mask can hold a set. */
enum {
    KRTCONFIG_IFACE_GIGABITETHERNET = 0,
    KRTCONFIG_IFACE_TENGIGABITETHERNET = 1,
    KRTCONFIG_IFACE_TWENTYFIVEGIGABITETHERNET = 2,
    KRTCONFIG_IFACE_FORTYGIGABITETHERNET = 3,
    KRTCONFIG_IFACE_FIFTYGIGABITETHERNET = 4,
    KRTCONFIG_IFACE_HUNDREDGIGABITETHERNET = 5,
    KRTCONFIG_IFACE_OOB = 6,
    KRTCONFIG_IFACE_HOST_PORT = 7,
    KRTCONFIG_IFACE_PORT_CHANNEL = 9,
    KRTCONFIG_IFACE_VLAN = 10,
    KRTCONFIG_IFACE_LOOPBACK = 11,
    KRTCONFIG_IFACE_SOFTGRE = 19,
    KRTCONFIG_IFACE_GRE = 20,
    KRTCONFIG_IFACE_L2TPV3 = 21,
    KRTCONFIG_IFACE_IP4IP4 = 22,
    KRTCONFIG_IFACE_OPENVPN = 23,
    KRTCONFIG_IFACE_WIREGUARD = 24,
    KRTCONFIG_IFACE_L2TP = 25,
    KRTCONFIG_IFACE_PPTP = 26,
    KRTCONFIG_IFACE_CELLULAR = 27,
    KRTCONFIG_IFACE_MULTILINK = 28,
    KRTCONFIG_IFACE_E1 = 29,
    KRTCONFIG_IFACE_LOGICAL_TUNNEL = 30,
    KRTCONFIG_IFACE_VTI = 31,
    KRTCONFIG_IFACE_PPPOE = 32,
    KRTCONFIG_IFACE_RA_OPENVPN = 33,
    KRTCONFIG_IFACE_RA_PPP = 34,
    KRTCONFIG_IFACE_RA_WIREGUARD = 35,
    KRTCONFIG_IFACE_BRIDGE = 41,
    KRTCONFIG_IFACE_PSEUDOWIRE = 49,
    KRTCONFIG_IFACE_DYNAMIC_PSEUDOWIRE = 51,
    KRTCONFIG_IFACE_VRRP = 52,
    KRTCONFIG_IFACE_NONE = 0xff
};

/* Name forms of KRTconfig_iface_stringize_desc. */
enum {
    KRTCONFIG_IFACE_FORM_CONFIG = 0, /* "gigabitethernet 1/0/1.100" */
    KRTCONFIG_IFACE_FORM_SHORT = 1,  /* "gi1/0/1.100" */
    KRTCONFIG_IFACE_FORM_LINUX = 2   /* "gi1_0_1.100" (no map file lookup) */
};

void KRTconfig_iface_desc_init(KRTconfig_iface_desc_t *desc); /* the empty value */

/* Writes the name of `desc` in `form` into buf; 0, or -1 (buf emptied when
 * size > 0) when the descriptor is not valid or the name does not fit. */
int KRTconfig_iface_stringize_desc(const KRTconfig_iface_desc_t *desc, int form, char *buf,
                                   size_t size);
/* The configuration form, as the remote-access families name their PPP
 * interfaces ("l2tp 3"). */
int KRTconfig_remote_access_desc_stringize(const KRTconfig_iface_desc_t *desc, char *buf,
                                           size_t size);
/* The configuration word of a type code ("gigabitethernet"), NULL if none. */
const char *KRTconfig_iface_stringize_type(unsigned char type);

/* Parses a configuration or short name ("gigabitethernet 1/0/1",
 * "gi1/0/1", "port-channel 2", "po2", "vlan 10"); 0, or -1 leaving *desc
 * unchanged. _try is the same without the debug trace on failure. */
int KRTconfig_iface_parse_desc(const char *name, KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_parse_desc_try(const char *name, KRTconfig_iface_desc_t *desc);
/* Parses a kernel name: the map file first, then the Linux form
 * ("gi1_0_1", "po1", "lo_1", "vrrp.5"), then the configuration and short
 * forms. 0, or -1 leaving *desc unchanged. */
int KRTconfig_ifname_parse_desc_try(const char *ifname, KRTconfig_iface_desc_t *desc);
/* 1 when `ifname` names an interface of this system (map file or Linux
 * form, VRRP names excepted), else 0. */
int KRTconfig_ifname_is_valid(const char *ifname);
/* 1 for a VRRP interface name "vrrp.<n>", else 0. */
int KRTconfig_ifname_is_vrrp(const char *ifname);
/* The kernel name of `desc` (map file first, then the Linux form) into buf
 * (at least 16 bytes for any name); 0 or -1. */
int KRTconfig_iface_desc_to_ifname(const KRTconfig_iface_desc_t *desc, char *buf, size_t size);
/* The kernel name in a per-thread static buffer; "" when there is none. */
const char *KRTconfig_stringize_ifname_static(const KRTconfig_iface_desc_t *desc);
/* A kernel name turned into this system's name (form 0 configuration,
 * 1 short) in a per-thread static buffer; a name that names no interface
 * comes back as given. Never NULL ("" for NULL). */
const char *interfaces_linux_to_krt_name_static(const char *ifname, int form);

/* Length of the interface-type word at the start of `str` ("gigabitethernet",
 * "gi", "port-channel", ...; the word must not run on into a letter), 0
 * when it starts with none; the type code goes to *type when `type` is not
 * NULL. */
size_t KRTconfig_iface_desc_str_parse_type(const char *str, unsigned char *type);

/* Interface order: type, unit, slot, number, then the base interface before
 * its sub-interfaces. <0, 0 (the same interface) or >0; NULL sorts first. */
int KRTconfig_iface_desc_cmp(const KRTconfig_iface_desc_t *a, const KRTconfig_iface_desc_t *b);
int KRTconfig_compare_desc(const KRTconfig_iface_desc_t *a, const KRTconfig_iface_desc_t *b);
void KRTconfig_iface_desc_t_bswap(KRTconfig_iface_desc_t *desc);

/* Predicates: 1 or 0 (0 for NULL). A "port" is a front Ethernet port
 * (gigabit to hundred-gigabit); "port_eth" adds oob and host-port. The base
 * predicates (port, trunk, gre, ...) are false for sub-interfaces. */
int KRTconfig_iface_desc_is_valid(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_port(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_port_eth(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_port_fiber(const KRTconfig_iface_desc_t *desc); /* board profile */
int KRTconfig_iface_desc_is_port_qsfp(const KRTconfig_iface_desc_t *desc);  /* board profile */
int KRTconfig_iface_desc_is_trunk(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_port_channel(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_vlan(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_loopback(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_bridge(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_pw(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_dypw(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_vrrp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_gre(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_softgre(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_l2tpv3(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_openvpn(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_wireguard(const KRTconfig_iface_desc_t *desc);
/* The remote-access kinds: ra-openvpn, ra-ppp, ra-wireguard. */
int KRTconfig_iface_desc_is_remote_access(const KRTconfig_iface_desc_t *desc);
/* Kinds of the zone slots (a base interface of that type, no tags). */
int KRTconfig_iface_desc_is_multilink(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_e1(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_ipip(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_lt(const KRTconfig_iface_desc_t *desc); /* logical tunnel */
int KRTconfig_iface_desc_is_vti(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_pptp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_pppoe(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_l2tp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_ra_openvpn(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_ra_ppp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_ra_wireguard(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_modem(const KRTconfig_iface_desc_t *desc);
/* gre, softgre, l2tpv3, ip4ip4, openvpn, wireguard (base interfaces) */
int KRTconfig_iface_desc_is_tunnel(const KRTconfig_iface_desc_t *desc);
/* VLAN sub-interface of a port or port channel (one tag) */
int KRTconfig_iface_desc_is_interfaces_sub(const KRTconfig_iface_desc_t *desc);
/* QinQ sub-interface of a port or port channel (two tags) */
int KRTconfig_iface_desc_is_qinq(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_gre_sub(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_is_softgre_sub(const KRTconfig_iface_desc_t *desc);

/* The kind's 0-based index, -1 when `desc` is not of that kind:
 * _to_vlan: VLAN id - 1 (vlan 1 -> 0); _to_trunk, _to_per_unit_trunk_idx:
 * channel - 1, below the board's trunk count; _to_gre, _to_l2tpv3,
 * _to_openvpn: number - 1; _to_bridge: the bridge's own number (bridge
 * 499 -> 499, the slot of the tables indexed by bridge number);
 * _to_per_unit_port: the port's index
 * on its unit from the board profile; _to_port: (unit - 1) * ports per unit
 * + per-unit index. */
int KRTconfig_iface_desc_to_vlan(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_trunk(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_per_unit_trunk_idx(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_bridge(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_gre(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_l2tpv3(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_openvpn(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_per_unit_port(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_port(const KRTconfig_iface_desc_t *desc);
/* The number itself for an E1 link ("e1 20" gives 20); the others give the
 * number - 1 (0-based), -1 for an interface of another kind. */
int KRTconfig_iface_desc_to_e1(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_multilink(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_ipip(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_lt(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_vti(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_pptp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_pppoe(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_l2tp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_wireguard(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_modem(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_ra_openvpn(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_ra_ppp(const KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_desc_to_ra_wireguard(const KRTconfig_iface_desc_t *desc);
/* Inverses: VLAN id 1..4094 -> "vlan <id>"; a _to_port index -> the port. */
int KRTconfig_iface_vlan_to_desc(int vlan, KRTconfig_iface_desc_t *desc);
int KRTconfig_iface_port_to_desc(int port, KRTconfig_iface_desc_t *desc);

/* ------------------------------------------------------------------------
 * Interface lists: items separated by ",", each a name ("gi1/0/1",
 * "gigabitethernet 1/0/1.100"), a range over its last number
 * ("gigabitethernet 1/0/1-4", "vlan 10-20", "po1-3"), a bare number or
 * range that keeps the previous item's type and unit/slot ("gi1/0/1,3-4"),
 * or "<type> all" (every interface of the type: the board's ports and the
 * kernel's interfaces under /sys/class/net).
 *
 *   KRTconfig_iface_it_t it = KRTconfig_iface_it_begin(text);
 *   for (; !KRTconfig_iface_it_is_end(&it); ) {
 *       const KRTconfig_iface_desc_t *d = KRTconfig_iface_it_get(&it);
 *       if (!d) break;                        // the text does not parse
 *       ...
 *       if (KRTconfig_iface_it_next(&it)) break; // the next item does not
 *   }
 * The text must outlive the iterator; it is not modified.
 * ---------------------------------------------------------------------- */
typedef struct {
    const char *rest;           /* the text after the current item */
    KRTconfig_iface_desc_t cur; /* the current interface */
    uint16_t last;              /* last value of the range being walked */
    uint8_t mode;               /* 0 end, 1 one interface, 2 range, 3 all */
    uint8_t field;              /* range walks: 0 number, 1 VLAN, 2 inner VLAN */
    int8_t status;              /* 0 fine, -1 the text does not parse */
    KRTconfig_iface_desc_t prev; /* previous item, for bare numbers */
} KRTconfig_iface_it_t;

KRTconfig_iface_it_t KRTconfig_iface_it_begin(const char *text);
int KRTconfig_iface_it_is_end(const KRTconfig_iface_it_t *it);
const KRTconfig_iface_desc_t *KRTconfig_iface_it_get(const KRTconfig_iface_it_t *it);
int KRTconfig_iface_it_next(KRTconfig_iface_it_t *it);

/* 1 when `desc` is NOT among the interfaces that `text` names (the element
 * is left out), 0 when it is; a NULL or empty text and "all" name every
 * interface; a text that does not parse names none. */
int KRTconfig_iface_is_filtered_object(const KRTconfig_iface_desc_t *desc, const char *text);
/* Writes the list as text the iterator reads back: `form` 0 configuration,
 * 1 short; `ranges` non-zero merges runs ("gi1/0/1-4,po1"). 0 or -1 (does
 * not fit, bad list). */
int KRTconfig_iface_desc_range_stringize(const KRTconfig_iface_desc_list_t *list, int form,
                                         int ranges, char *buf, size_t size);

/* ------------------------------------------------------------------------
 * Board profile: /etc/krtinfo/board under the file-system root, else the
 * built-in default (see the README). Re-read when the file changes.
 * ---------------------------------------------------------------------- */
#define KRTCONFIG_BOARD_PORTS_MAX 64
typedef struct {
    uint8_t type;    /* a port type code */
    uint8_t slot;
    uint16_t port;
    int index;       /* per-unit index */
    int fiber;       /* a module cage (SFP or QSFP) */
    int qsfp;
    int module;      /* module position, -1 for copper */
} KRTconfig_board_port_t;
typedef struct {
    int units;
    int ports_per_unit;
    int trunks;
    int nports;
    KRTconfig_board_port_t ports[KRTCONFIG_BOARD_PORTS_MAX];
    int nbridges;
    int bridges[16]; /* default bridge numbers */
} KRTconfig_board_t;
/* Copies the current profile; 0, or -1 when `board` is NULL. */
int KRTconfig_board_get(KRTconfig_board_t *board);

/* The interface map file is looked at (stat) on each name it may change.
 * A reader of many names holds it: the hold looks once, and until the last
 * release the names use what it found. Holds nest. */
void KRTconfig_ifmap_hold(void);
void KRTconfig_ifmap_release(void);
/* What the map file says of a kernel name: 1 it names an interface, 0 it
 * is never one ("-"), -1 the file does not list it. */
int KRTconfig_ifmap_lookup(const char *ifname);
/* The profile entry of a port descriptor, or -1. */
int KRTconfig_board_port_find(const KRTconfig_iface_desc_t *desc, KRTconfig_board_port_t *out);

/* Runs cb(arg) in the default network namespace and then in each namespace
 * under /var/run/netns, returning the thread to the default namespace after
 * each. 0 when every call gave 0; -1 when one failed, a namespace could not
 * be entered or the return failed (the walk stops then). */
int KRTconfig_foreach_namespace(int (*cb)(void *arg), void *arg);

/* ------------------------------------------------------------------------
 * Bit sets: a u16 bit count, then the bits (bit i in byte i / 8, least
 * significant first). The VLAN set holds 4094 bits, bit i for VLAN i + 1
 * (514 bytes); its text form is "1,10-12,4094" ("" for none). The
 * serialize / deserialize / parse_refattr functions have the attribute
 * converter signatures; the value size must be at least 514 bytes.
 * ---------------------------------------------------------------------- */
#define KRTCONFIG_BF_MAX_BITS 4096
#define KRTCONFIG_BF_VLANS_BITS 4094
#define KRTCONFIG_BF_VLANS_SIZE 514
int KRTconfig_bf_base_clear_all(void *bf, uint16_t nbits); /* count = nbits, all clear; 0 / -1 */
int KRTconfig_bf_base_set(void *bf, uint16_t bit);           /* 0, -1 outside the count */
int KRTconfig_bf_base_test(const void *bf, uint16_t bit);    /* 1 or 0 */
int KRTconfig_bf_vlans_set(void *bf, unsigned vlan);         /* VLAN 1..4094; 0 / -1 */
int KRTconfig_bf_vlans_test(const void *bf, unsigned vlan);  /* 1 or 0 */
char *KRTconfig_bf_vlans_serialize(const void *value, size_t size, char *buf, size_t buf_size);
int KRTconfig_bf_vlans_deserialize(const char *text, void *value, size_t size);
int KRTconfig_bf_vlans_parse_refattr(const char *text, void *value, size_t size);
/* The name the controller families use for KRTconfig_bf_base_set. */
int KRTconfig_bf_base_set_bit(void *bf, uint16_t bit);
/* The access points' channel set: 200 bits in 28 bytes (count, then bits
 * in bytes 2 to 26), bit n - 1 for channel n; text "1,6,11" or "36-48"
 * ("" for none). The converters never touch a bit beyond the stored count,
 * 200 or the value's size, whichever is smallest. */
#define KRTCONFIG_BF_AP_CHANNELS_BITS 200
#define KRTCONFIG_BF_AP_CHANNELS_SIZE 28
char *KRTconfig_bf_ap_channels_serialize(const void *value, size_t size, char *buf, size_t buf_size);
int KRTconfig_bf_ap_channels_deserialize(const char *text, void *value, size_t size);
int KRTconfig_bf_ap_channels_parse_refattr(const char *text, void *value, size_t size);

/* Remote-access interface aliases. PPP: "<kind> <server> <user> <session
 * number> <state character>" into kind, server, user (bounded by their
 * sizes), the session number and a one-character state (state_size >= 2).
 * OpenVPN: "openvpn <server>"; *value is 0. 0, or -1 when the alias has
 * another form or a word does not fit (nothing is cut). */
int KRTconfig_ppp_ifalias_parse(const char *alias, char *kind, size_t kind_size, char *server,
                                size_t server_size, char *user, size_t user_size,
                                uint32_t *session_id, char *state, size_t state_size);
int KRTconfig_ra_openvpn_ifalias_parse(const char *alias, char *kind, size_t kind_size,
                                       char *server, size_t server_size, int *value);

/* A date that names no time yet: 1970-01-01 00:00:00 (UTC). */
void KRTconfig_date_init(struct tm *t);

/* Security screens: the name a screen rule carries as its comment, to the
 * screen's id, 27 for a name that is no screen. The names (ours), by id:
 *  0 land                  1 syn-flood             2 icmp-flood
 *  3 udp-flood             4 winnuke               5 ping-of-death
 *  6 tear-drop             7 ip-spoofing           8 port-scan
 *  9 ip-sweep             10 tcp-all-flags        11 screen-log
 * 12 tcp-fin-no-ack       13 tcp-no-flag          14 tcp-syn-fin
 * 15 tcp-syn-rst          16 icmp-fragment        17 icmp-large
 * 18 ip-fragment          19 ip-record-route      20 ip-timestamp
 * 21 ip-security          22 ip-stream            23 ip-loose-source-route
 * 24 ip-strict-source-route 25 ip-unknown-protocol 26 ip-bad-option */
#define KRTCONFIG_SCREEN_NONE 27
int KRTconfig_screen_name_parse(const char *name);

/* An IP protocol by name ("tcp", "udp", "icmp", "gre", "esp", "ah",
 * "icmpv6" or "ipv6-icmp", "sctp", "ospf", "pim", "vrrp", "igmp", "l2tp")
 * or number (0 to 255): the number, else -1. */
int KRTconfig_parse_ip_protocol(const char *text);

#ifdef __cplusplus
}
#endif

#endif
