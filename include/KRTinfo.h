/*
 * KRTinfo.h - public interface of libKRTinfo_reflection.so
 *
 * The records shared by the library, the object framework and the host:
 * object header, reflection descriptors, type catalogue, global callbacks,
 * error record, the kinds and value-type codes, the type ids, and the host
 * entry points. Plain C (C11); usable from C++.
 *
 * Every record here is byte-exact: the framework and the host read them
 * field by field. Packed records are never accessed through a pointer to a
 * misaligned member; use the struct or memcpy.
 */
#ifndef KRTINFO_H
#define KRTINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KRTINFO_EXPORT __attribute__((visibility("default")))
#else
#define KRTINFO_EXPORT
#endif

#ifdef __cplusplus
#define KRTINFO_NOEXCEPT noexcept
#else
#define KRTINFO_NOEXCEPT
#endif

/* ---- Object header ------------------------------------------------------ */

#pragma pack(push, 1)
typedef struct KRTinfo_object_hdr_s {
    uint32_t type;   /* KRTinfo_type__<name> */
    uint8_t flags;   /* bit 0: active (object) / used (container slot) */
    void *parent;    /* enclosing object; NULL for the root */
} KRTinfo_object_hdr_t;
#pragma pack(pop)

#define KRTINFO_HDR_SIZE 13u
#define KRTINFO_FLAG_ACTIVE 0x01u

/* ---- Kinds and value types ---------------------------------------------- */

typedef enum {
    MAP = 0,
    OBJECT = 1,
    ARRAY = 2,
    ANY_LIST = 4,
    SORTED_LIST = 6
} KRTobject_kind_t;

typedef enum {
    ATTR_INT = 1,
    ATTR_INT64 = 2,
    ATTR_STRING = 3,
    ATTR_TEXT = 4,
    ATTR_BOOL = 5,
    ATTR_ENUM = 6,
    ATTR_IFACE_DESC = 9,
    ATTR_BITFIELD = 12,
    ATTR_UINT64 = 13,
    ATTR_UINT = 14,
    ATTR_UINT16 = 15,
    ATTR_UINT8 = 16,
    ATTR_IP_ADDRESS = 17,
    ATTR_MAC_ADDRESS = 19,
    ATTR_IP_PREFIX = 21,
    ATTR_PORT = 23,
    ATTR_COMMUNITIES = 53,
    ATTR_EXTCOMMUNITIES = 55,
    ATTR_ARITHMETIC = 59,
    ATTR_DOUBLE = 64,
    ATTR_DATE_TIME = 65,
    ATTR_NTP_TIME = 68
} KRTobject_attr_type_t;

/* Byte-order marker of a peer that needs no conversion. */
#define KRTINFO_BYTEORDER_NATIVE 1234

/* ---- Error record --------------------------------------------------------- */

#define KRTINFO_ERR_TEXT_SIZE 768

#pragma pack(push, 1)
typedef struct KRTinfo_err_s {
    char text[KRTINFO_ERR_TEXT_SIZE];
    uint8_t reserved[4]; /* never touched by the library */
    char *end;           /* where the next appended text goes */
} KRTinfo_err_t;
#pragma pack(pop)

/* ---- Operation signatures ------------------------------------------------- */

struct KRTobject_reflection_s;

typedef struct KRTobject_reflection_s *(*KRTinfo_reflection_init_fn)(void);
typedef void (*KRTinfo_init_fn)(void *o, void *parent);
typedef int (*KRTinfo_default_fn)(void *o, void *root, KRTinfo_err_t *err);

/* Slot 1 of MAP/OBJECT and slot 9 of containers. The framework always
 * passes the query text; most families ignore it. */
typedef int (*KRTobject_gc_fn)(void *o, KRTinfo_err_t *err, char *str);
typedef int (*KRTobject_names_get_fn)(void *x, void *o, char *str, char **buf, size_t *size,
                                      size_t *used);
typedef int (*KRTobject_prepare_fn)(void *o, KRTinfo_err_t *err, char *str);
typedef int (*KRTobject_compare_fn)(const void *a, const void *b, void *ref);
typedef int (*KRTobject_do_fn)(void *o, KRTinfo_err_t *err, char *str);
typedef int (*KRTobject_search_fn)(void *o, const char *name, void *root);
typedef int (*KRTobject_create_fn)(void *o, const char *name, void *root, KRTinfo_err_t *err);
typedef int (*KRTobject_alloc_fn)(void *o, const char *name, void *root);
typedef int (*KRTobject_private_fn)(void *o, const char *name, int idx, void *root);
typedef int (*KRTobject_elements_clear_fn)(void *o, char *str, KRTinfo_err_t *err);
typedef int (*KRTobject_clear_fn)(void *o, int idx, KRTinfo_err_t *err);
typedef int (*KRTobject_filter_init_fn)(void *filter, char *str);
typedef int (*KRTobject_filter_is_filtered_fn)(void *filter, void *element);
typedef int (*KRTobject_convert_byteorder_fn)(void *o, int order);

typedef char *(*KRTobject_name_get_fn)(void *element);
typedef int (*KRTobject_name_set_fn)(void *element, const char *name);
typedef void *(*KRTobject_default_get_fn)(void);

/* Attribute converters: stringize writes the value as text into buf
 * (returns buf, or NULL); parse reads text into the value (0 / -1). */
typedef char *(*KRTobject_attr_stringize_fn)(const void *value, size_t size, char *buf,
                                             size_t buf_size);
typedef int (*KRTobject_attr_parse_fn)(const char *text, void *value, size_t size);
typedef int (*KRTobject_attr_parse_refattr_fn)(const char *text, void *value, size_t size);

/* ---- Reflection records --------------------------------------------------- */

#pragma pack(push, 1)
typedef struct KRTobject_reflection_attr_s {
    uint8_t type;       /* KRTobject_attr_type_t */
    uint64_t offset;    /* in the packed object */
    char *name;         /* heap copy */
    uint64_t size;
    uint8_t zero1[9];
    KRTobject_attr_stringize_fn stringize;
    KRTobject_attr_parse_fn parse;
    KRTobject_attr_parse_refattr_fn parse_refattr;
    uint8_t zero2[24];
} KRTobject_reflection_attr_t;

typedef struct KRTobject_reflection_obj_s {
    uint8_t kind;       /* OBJECT for a member; the container's kind for a slot */
    uint64_t offset;    /* in the parent */
    const char *name;   /* member name (static); NULL for container slots */
    KRTobject_name_get_fn name_get;
    KRTobject_name_set_fn name_set;
    KRTobject_default_get_fn default_get;
    struct KRTobject_reflection_s *ref;
} KRTobject_reflection_obj_t;
#pragma pack(pop)

typedef struct KRTobject_reflection_s {
    uint8_t kind;
    uint8_t zero1[3];
    uint32_t attr_enum_base;
    uint64_t attr_cnt;
    KRTobject_reflection_attr_t *attr;
    uint32_t obj_enum_base;
    uint8_t zero2[4];
    uint64_t obj_cnt;
    KRTobject_reflection_obj_t *obj;
    /* The sixteen operation slots, in this order. */
    union {
        KRTobject_gc_fn gc;                  /* 1: MAP, OBJECT */
        KRTobject_names_get_fn names_get;    /* 1: ANY_LIST */
    } s1;
    union {
        KRTobject_prepare_fn prepare;        /* 2: MAP, OBJECT */
        KRTobject_compare_fn compare;        /* 2: SORTED_LIST */
    } s2;
    KRTobject_do_fn object_do;               /* 3 */
    KRTobject_do_fn map_do;                  /* 4 */
    KRTobject_search_fn search;              /* 5 */
    KRTobject_create_fn create;              /* 6 */
    KRTobject_alloc_fn alloc;                /* 7 */
    KRTobject_private_fn private_;           /* 8 */
    KRTobject_gc_fn container_gc;            /* 9 */
    KRTobject_prepare_fn container_prepare;  /* 10 */
    KRTobject_elements_clear_fn elements_clear; /* 11 */
    KRTobject_clear_fn clear;                /* 12 */
    KRTobject_filter_init_fn filter_init;    /* 13 */
    KRTobject_filter_is_filtered_fn filter_is_filtered_object; /* 14 */
    KRTobject_do_fn container_do;            /* 15 */
    KRTobject_convert_byteorder_fn convert_byteorder; /* 16 */
} KRTobject_reflection_t;

/* ---- Type catalogue and global callbacks ---------------------------------- */

typedef struct KRTinfo_type_entry_s {
    uint64_t id;
    uint64_t size;
    KRTinfo_reflection_init_fn reflection_init;
    KRTinfo_default_fn default_fn;
    KRTinfo_init_fn init;
    const char *enum_name;  /* "KRTinfo_type__" + short name */
    const char *name;       /* short name */
} KRTinfo_type_entry_t;

typedef int (*KRTobject_not_found_fn)(void *x, const char *name, void *y, KRTinfo_err_t *err);
typedef int (*KRTobject_supported_range_fn)(uint32_t type);
typedef void *(*KRTobject_filter_get_fn)(uint32_t type);

typedef struct KRTobject_callbacks_s {
    KRTobject_not_found_fn not_found_answer;
    KRTobject_supported_range_fn supported_range;
    KRTobject_filter_get_fn filter_get;
    void *reserved3;
    void *reserved4;
    const KRTinfo_type_entry_t *catalogue;
    uint32_t catalogue_len;
    uint32_t zero;
} KRTobject_callbacks_t;

/* The 16-byte filter record of the standard "all" filter. */
#pragma pack(push, 1)
typedef struct KRTinfo_iface_filter_s {
    uint8_t active;
    uint8_t zero[7];
    char *str; /* the query text itself, valid for the one request */
} KRTinfo_iface_filter_t;
#pragma pack(pop)

/* ---- Type ids ------------------------------------------------------------- */

typedef enum {
#define KRT_TYPE(id, name, size, dflt) KRTinfo_type__##name = id,
#include "KRTinfo_types.def"
#undef KRT_TYPE
    KRTinfo_type__count = 357
} KRTinfo_type_id_t;

#define KRTINFO_CATALOGUE_LEN 357u

/* ---- Host interface ------------------------------------------------------- */

KRTINFO_EXPORT int KRTinfo_callbacks_init(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_init(void *root) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_fini(void *root) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_init_root(void *o, void *parent) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_fini_root(void *root) KRTINFO_NOEXCEPT;
/* The QoS tree in /etc/config/krtinfo_backup.json: written (or removed when
 * the tree is in its initial state) and read back after KRTinfo_init. */
KRTINFO_EXPORT int KRTinfo_backup_config(void *root) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_restore_config(void *root) KRTINFO_NOEXCEPT;

KRTINFO_EXPORT int KRTinfo_obj_not_found_answer(void *x, const char *name, void *y,
                                                KRTinfo_err_t *err) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_obj_supported_range(uint32_t type) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void *KRTinfo_obj_filter_get(uint32_t type) KRTINFO_NOEXCEPT;

/* Host hooks: the reboot flag and the watchdog callback. */
typedef int (*KRTinfo_wd_fn_t)(void);
KRTINFO_EXPORT void KRTinfo_set_reboot_var(int32_t *flag) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_set_reboot(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_wd_fn_set(KRTinfo_wd_fn_t fn) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_wd_fn_call(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_wd_fn_call_nbus(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_wd_send_alive(uint32_t period) KRTINFO_NOEXCEPT;

/* Host log wrappers: vsyslog(priority, fmt, ...). */
KRTINFO_EXPORT void KRTinfo_log_dbg(int priority, const char *fmt, ...) KRTINFO_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
KRTINFO_EXPORT void KRTinfo_log_inf(int priority, const char *fmt, ...) KRTINFO_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
KRTINFO_EXPORT void KRTinfo_log_err(int priority, const char *fmt, ...) KRTINFO_NOEXCEPT
    __attribute__((format(printf, 2, 3)));

/* Shared helpers of the families. */
KRTINFO_EXPORT int KRTinfo_strtok_iface_to_filter(char *token, char **save_ptr, char *dst,
                                                  size_t n) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_buffer_add(char **buf, size_t *size, size_t *used,
                                      const char *s) KRTINFO_NOEXCEPT;

/* IPC transports: the nbus transport (its handle is lent to the client
 * libraries that need it) and the IPC-hub connection. */
KRTINFO_EXPORT void KRTinfo_nbus_init(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_nbus_deinit(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void *KRTinfo_nbus_get_transport(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_zeph_init_interface(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_zeph_close_interface(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_zeph_start_ipchub_interface(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_zeph_stop_ipchub_interface(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_zeph_restart_ipchub_interface(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_zeph_get_socket_ipchub(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_zeph_get_transport_socket_to_server(void) KRTINFO_NOEXCEPT;
/* The mutex (a pthread_mutex_t) that serialises requests on the hub socket. */
KRTINFO_EXPORT void *KRTinfo_zeph_get_socket_mutex(void) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void *KRTinfo_zeph_get_transport_socket_mutex(void) KRTINFO_NOEXCEPT;
/* 1 when the peer service reports peer `peer` active, else 0. */
KRTINFO_EXPORT int KRTinfo_peer_is_active(uint32_t peer) KRTINFO_NOEXCEPT;

/* ---- Wireless controller: request path and JSON readers -----------------
 * One exchange per connection on /var/sockets/wlc-command: a 6-byte frame
 * header (version 0, type, big-endian length) and the JSON text. The reply
 * callback gets the reply text (terminated) and the caller's error record,
 * with the context the caller bound to it (as a rule the object it fills);
 * its result is the exchange's. */
struct cJSON;
typedef int (*wlc_reply_fn)(const char *body, KRTinfo_err_t *err, void *ctx);
/* 0 without a controller socket (callback not called, err untouched); -1
 * with "wlc connection: failed\n" on a transport failure; else the
 * callback's result. The caller owns `request`. */
KRTINFO_EXPORT int wlc_request_response(const char *request, wlc_reply_fn callback, void *ctx,
                                        KRTinfo_err_t *err) KRTINFO_NOEXCEPT;
/* 0 when "status" is "success"; else -1 ("wlc request failed: %s\n" with a
 * string "cause"). The universal form also sets *data to "data" once the
 * status passed, and fails when it is absent. */
KRTINFO_EXPORT int wlc_check_json_status(const struct cJSON *reply, KRTinfo_err_t *err) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int wlc_check_json_status_universal(const struct cJSON *reply, KRTinfo_err_t *err,
                                                   struct cJSON **data) KRTINFO_NOEXCEPT;
/* The request of a query: {"command":COMMAND, <payload members>,
 * "pagination":{"limit":n}} from the host text's "req-to-bridge <#...#>"
 * payload; limit 0 for a command without paging. malloc'd text or NULL. */
KRTINFO_EXPORT char *make_command_string(const char *str, const char *command,
                                         uint32_t limit) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int extract_json_after_prefix(const char *str, const char *prefix, char *buffer,
                                             size_t size) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int extract_json_content_between_tags(const char *str, char *buffer,
                                                     size_t size) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int set_pagination_limit(struct cJSON *command, const char *param,
                                        uint32_t max) KRTINFO_NOEXCEPT;
/* The payload with "command" added as its last member (malloc'd), or NULL. */
KRTINFO_EXPORT char *create_request_with_command(const char *str, const char *command) KRTINFO_NOEXCEPT;
/* Readers: 1 when `out` was written, 0 otherwise (out unchanged); the text
 * reader returns the member's text (owned by the reply) or NULL. The forms
 * without "_opt" also trace a missing or unreadable member. */
KRTINFO_EXPORT const char *get_param_from_json_str_opt(const struct cJSON *json,
                                                       const char *param_name) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT const char *get_param_from_json_str(const struct cJSON *json,
                                                   const char *param_name) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int32_opt(const struct cJSON *json, const char *param_name,
                                                 int32_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int32(const struct cJSON *json, const char *param_name,
                                             int32_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_uint32_opt(const struct cJSON *json, const char *param_name,
                                                  uint32_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_uint32(const struct cJSON *json, const char *param_name,
                                              uint32_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int16_opt(const struct cJSON *json, const char *param_name,
                                                 int16_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int16(const struct cJSON *json, const char *param_name,
                                             int16_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int8_opt(const struct cJSON *json, const char *param_name,
                                                int8_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_int8(const struct cJSON *json, const char *param_name,
                                            int8_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_bool_opt(const struct cJSON *json, const char *param_name,
                                                uint8_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int get_param_from_json_bool(const struct cJSON *json, const char *param_name,
                                            uint8_t *out_value) KRTINFO_NOEXCEPT;
/* Exact: a whole number 0..2^53, or a decimal string over the full range. */
KRTINFO_EXPORT int get_uint64_param_from_json_str(const struct cJSON *json, const char *param_name,
                                                  uint64_t *out_value) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT const char *denull(const char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int parse_bool(const char *str, uint8_t *out_value) KRTINFO_NOEXCEPT;
/* `address` is a network_ip_address_t (36 bytes): version 1, then the four
 * bytes in network order; 1 for a dotted IPv4 text, else 0. */
KRTINFO_EXPORT int convert_str_to_ip4(const char *str, void *address) KRTINFO_NOEXCEPT;

/* The per-type functions: KRTinfo_<name>_reflection_init, KRTinfo_init_<name>
 * and, for the types that have one, KRTinfo_<name>_default. */
#define KRTINFO_IF_0(x)
#define KRTINFO_IF_1(x) x
#define KRTINFO_IF(flag, x) KRTINFO_IF_##flag(x)
#define KRT_TYPE(id, name, size, dflt)                                                   \
    KRTINFO_EXPORT KRTobject_reflection_t *KRTinfo_##name##_reflection_init(void)        \
        KRTINFO_NOEXCEPT;                                                                \
    KRTINFO_EXPORT void KRTinfo_init_##name(void *o, void *parent) KRTINFO_NOEXCEPT;     \
    KRTINFO_IF(dflt, KRTINFO_EXPORT int KRTinfo_##name##_default(void *o, void *root,    \
                                                                 KRTinfo_err_t *err)     \
                         KRTINFO_NOEXCEPT;)
#include "KRTinfo_types.def"
#undef KRT_TYPE

#ifdef __cplusplus
}
#endif

#endif /* KRTINFO_H */
