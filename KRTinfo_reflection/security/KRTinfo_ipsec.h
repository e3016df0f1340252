/*
 * KRTinfo_ipsec.h - IPsec connections and IKE SAs as the IKE daemon of a VRF
 * lists them over vici (library-internal): the packed records, the list
 * record other families read the SAs through, and the vici walkers.
 */
#ifndef KRTINFO_SECURITY_IPSEC_H
#define KRTINFO_SECURITY_IPSEC_H

#include "KRTinfo.h"
#include "KRTnetwork.h"
#include "libvici.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
/* An address entry of a connection: header (flag bit 0 = in use), address. */
typedef struct ipsec_addr_entry_s {
    KRTinfo_object_hdr_t hdr;
    network_ip_address_t addr;
} ipsec_addr_entry_t;

typedef struct ipsec_child_entry_s {
    KRTinfo_object_hdr_t hdr;
    char name[81];
    uint32_t mode;
} ipsec_child_entry_t;

/* One configured IKE connection. */
typedef struct ipsec_s {
    KRTinfo_object_hdr_t hdr;
    char name[38];
    KRTinfo_object_hdr_t inner;
    uint32_t version;
    uint32_t auth_method;
    uint32_t eap;
    char xauth_id[32];
    KRTinfo_object_hdr_t local_hdr;
    ipsec_addr_entry_t local[8];
    KRTinfo_object_hdr_t remote_hdr;
    uint8_t remote_any;
    ipsec_addr_entry_t remote[8];
    KRTinfo_object_hdr_t children_hdr;
    ipsec_child_entry_t children[8];
} ipsec_t;

typedef struct ipsec_task_entry_s {
    KRTinfo_object_hdr_t hdr;
    uint32_t task;
} ipsec_task_entry_t;

typedef struct ipsec_child_sa_s {
    KRTinfo_object_hdr_t hdr;
    char name[38];
    uint32_t protocol;
    uint32_t mode;
    uint32_t state;
    network_ip_prefix_t remote_ts[32];
    network_ip_prefix_t local_ts[32];
    uint32_t encr_alg;
    uint32_t integ_alg;
    uint64_t bytes_in;
    uint64_t packets_in;
    uint64_t bytes_out;
    uint64_t packets_out;
    uint64_t rekey_time;
    uint64_t life_time;
    uint64_t install_time;
    uint64_t spi_in;
    uint64_t spi_out;
} ipsec_child_sa_t;

/* One live IKE SA with its child SAs. */
typedef struct ipsec_sa_s {
    KRTinfo_object_hdr_t hdr;
    char name[38];
    uint64_t initiator_spi;
    uint64_t responder_spi;
    uint32_t uniqueid;
    uint64_t established;
    uint64_t rekey_time;
    uint64_t reauth_time;
    uint8_t is_initiator;
    uint32_t ipsec_state;
    network_ip_address_t local_host;
    network_ip_address_t remote_host;
    uint32_t ike_version;
    KRTinfo_object_hdr_t tasks_hdr;
    ipsec_task_entry_t tasks[20];
    uint32_t dh_group;
    uint32_t encr_alg;
    uint32_t authen_alg;
    char remote_xauth_id[32];
    char local_id[32];
    char remote_id[32];
    KRTinfo_object_hdr_t child_hdr;
    ipsec_child_sa_t child[8];
} ipsec_sa_t;

/* Static filter record of both containers. */
typedef struct KRTinfo_ipsecs_filter_s {
    uint8_t active;
    uint32_t by_name;
    char name[40];
} KRTinfo_ipsecs_filter_t;
#pragma pack(pop)

static_assert(sizeof(ipsec_addr_entry_t) == 49);
static_assert(sizeof(ipsec_child_entry_t) == 98);
static_assert(sizeof(ipsec_t) == 1716);
static_assert(offsetof(ipsec_t, inner) == 51);
static_assert(offsetof(ipsec_t, version) == 64);
static_assert(offsetof(ipsec_t, xauth_id) == 76);
static_assert(offsetof(ipsec_t, local_hdr) == 108);
static_assert(offsetof(ipsec_t, local) == 121);
static_assert(offsetof(ipsec_t, remote_hdr) == 513);
static_assert(offsetof(ipsec_t, remote_any) == 526);
static_assert(offsetof(ipsec_t, remote) == 527);
static_assert(offsetof(ipsec_t, children_hdr) == 919);
static_assert(offsetof(ipsec_t, children) == 932);
static_assert(sizeof(ipsec_child_sa_t) == 2703);
static_assert(offsetof(ipsec_child_sa_t, remote_ts) == 63);
static_assert(offsetof(ipsec_child_sa_t, local_ts) == 1343);
static_assert(offsetof(ipsec_child_sa_t, encr_alg) == 2623);
static_assert(offsetof(ipsec_child_sa_t, bytes_in) == 2631);
static_assert(offsetof(ipsec_child_sa_t, spi_out) == 2695);
static_assert(sizeof(ipsec_sa_t) == 22274);
static_assert(offsetof(ipsec_sa_t, initiator_spi) == 51);
static_assert(offsetof(ipsec_sa_t, uniqueid) == 67);
static_assert(offsetof(ipsec_sa_t, established) == 71);
static_assert(offsetof(ipsec_sa_t, is_initiator) == 95);
static_assert(offsetof(ipsec_sa_t, ipsec_state) == 96);
static_assert(offsetof(ipsec_sa_t, local_host) == 100);
static_assert(offsetof(ipsec_sa_t, remote_host) == 136);
static_assert(offsetof(ipsec_sa_t, ike_version) == 172);
static_assert(offsetof(ipsec_sa_t, tasks_hdr) == 176);
static_assert(offsetof(ipsec_sa_t, tasks) == 189);
static_assert(offsetof(ipsec_sa_t, dh_group) == 529);
static_assert(offsetof(ipsec_sa_t, remote_xauth_id) == 541);
static_assert(offsetof(ipsec_sa_t, local_id) == 573);
static_assert(offsetof(ipsec_sa_t, remote_id) == 605);
static_assert(offsetof(ipsec_sa_t, child_hdr) == 637);
static_assert(offsetof(ipsec_sa_t, child) == 650);
static_assert(sizeof(KRTinfo_ipsecs_filter_t) == 45);

/* Capacities of the two kinds of list. */
#define KRTINFO_IPSEC_CONNS_MAX 500
#define KRTINFO_IPSEC_SAS_MAX 128000

/*
 * The list that the listing routines fill: count slots used from index 0,
 * the VRF ("1" = the default namespace) and the record pointers (500 in a
 * connection list, 128,000 in an SA list; NULL where a record could not be
 * allocated). The caller allocates it zeroed (KRTinfo_ipsec_info_size),
 * writes the VRF, and frees every non-NULL record below count and then the
 * list (krt::ipsec_info_free).
 */
typedef struct KRTinfo_ipsec_info_s {
    uint32_t count;
    char vrf[32];
    void *records[];
} KRTinfo_ipsec_info_t;

constexpr size_t KRTinfo_ipsec_info_size(size_t n)
{
    return sizeof(KRTinfo_ipsec_info_t) + n * sizeof(void *);
}

typedef int (*KRTinfo_ipsec_exchange_fn)(vici_conn_t *conn, void *arg);

extern "C" {
int KRTinfo_ipsecs_get(KRTinfo_ipsec_info_t *info) noexcept;
int KRTinfo_ipsec_sas_get(KRTinfo_ipsec_info_t *info) noexcept;
int KRTinfo_ipsec_dmvpn_name_converter(KRTinfo_ipsec_info_t *info) noexcept;
int KRTinfo_ipsecs_sas_clear(const char *name, const char *vrf) noexcept;
int KRTinfo_ipsecs_reload_settings(const char *vrf) noexcept;
int KRTinfo_ipsec_vici_callback(KRTinfo_ipsec_exchange_fn exchange, void *arg, const char *vrf) noexcept;

int KRTinfo_ipsec_copy_vpn_name(char *dst_name, const char *src_name) noexcept;
int KRTinfo_ipsec_form_l2tp_session_name(char *dst_name, const char *src_name) noexcept;

int KRTinfo_ipsec_parse_ike_version(uint32_t *out, long n) noexcept;
int KRTinfo_ipsec_parse_state_ipsec(uint32_t *out, const char *text) noexcept;
int KRTinfo_ipsec_parse_mode_ipsec(uint32_t *out, const char *text) noexcept;
int KRTinfo_ipsec_parse_task_active(uint32_t *out, const char *text) noexcept;
int KRTinfo_ipsec_parse_dh_group(uint32_t *out, const char *text) noexcept;
int KRTinfo_ipsec_parse_authen_alg(uint32_t *out, const char *text) noexcept;
int KRTinfo_ipsec_parse_encr_alg(uint32_t *out, const char *name, uint32_t keysize) noexcept;
int KRTinfo_ipsec_parse_auth_method(uint32_t *method, uint32_t *eap, const char *klass) noexcept;

/* The event handlers and the section walkers (vici callback shapes). */
void KRTinfo_ipsec_list_conn(void *info, char *name, vici_res_t *msg) noexcept;
void KRTinfo_ipsec_list_sa(void *info, char *name, vici_res_t *msg) noexcept;
int KRTinfo_ipsec_parse_section(void *info, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_list_items(void *rec, vici_res_t *msg, char *name, void *value, int len) noexcept;
int KRTinfo_ipsec_parse_internal_sections(void *rec, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_auth_subsection(void *rec, vici_res_t *msg, char *name, void *value, int len) noexcept;
int KRTinfo_ipsec_parse_children_section(void *rec, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_key_value_children_subsection(void *entry, vici_res_t *msg, char *name, void *value,
                                                      int len) noexcept;
int KRTinfo_ipsec_parse_section_sa(void *info, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_key_value_sa(void *rec, vici_res_t *msg, char *name, void *value, int len) noexcept;
int KRTinfo_ipsec_parse_list_items_sa(void *rec, vici_res_t *msg, char *name, void *value, int len) noexcept;
int KRTinfo_ipsec_parse_internal_section_sa(void *rec, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_subsection_child_sas(void *rec, vici_res_t *msg, char *name) noexcept;
int KRTinfo_ipsec_parse_key_value_child_sas_subsection(void *entry, vici_res_t *msg, char *name, void *value,
                                                       int len) noexcept;
int KRTinfo_ipsec_parse_list_items_child_sa(void *entry, vici_res_t *msg, char *name, void *value,
                                            int len) noexcept;
}

namespace krt
{

/* The vici calls the family makes, so that tests run the walkers on a
 * message tree of their own and the exchanges against a scripted peer. */
struct ViciCalls {
    void (*init)(void);
    vici_conn_t *(*connect)(char *uri);
    void (*disconnect)(vici_conn_t *conn);
    int (*register_event)(vici_conn_t *conn, char *name, vici_event_cb_t cb, void *user);
    vici_req_t *(*begin)(char *name);
    void (*add_key_valuef)(vici_req_t *req, char *key, char *fmt, ...);
    vici_res_t *(*submit)(vici_req_t *req, vici_conn_t *conn);
    void (*free_res)(vici_res_t *res);
    int (*parse_cb)(vici_res_t *res, vici_parse_section_cb_t section, vici_parse_value_cb_t kv,
                    vici_parse_value_cb_t li, void *user);
    char *(*find_str)(vici_res_t *res, char *def, char *fmt, ...);
};
ViciCalls &vici_calls() noexcept;
void vici_calls_reset() noexcept;

/* A zeroed list of n slots naming `vrf` (NULL when it cannot be allocated). */
KRTinfo_ipsec_info_t *ipsec_info_alloc(size_t n, const char *vrf) noexcept;
/* Frees the records below count and the list. */
void ipsec_info_free(KRTinfo_ipsec_info_t *info) noexcept;

/* The socket path of a VRF's IKE daemon under the file-system root: the
 * default namespace's /etc/ipsec.d/run/charon.vici, else
 * /etc/netns/<vrf>/ipsec.d/run/charon.vici; false for a VRF that is no
 * plain name or a path that does not fit. */
bool ipsec_vici_path(const char *vrf, char *buf, size_t size) noexcept;

} // namespace krt

#endif
