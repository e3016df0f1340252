/*
 * wlcbt.h - the wireless controller's type library (our stand-in): the
 * controller's texts for states, bands, modes and board types as the
 * numbers the controller families store.
 *
 * Three shapes: text -> value with a verdict (false for a text the library
 * does not know, NULL included); plain text -> value (a NULL or unknown
 * text gives the enumeration's "unknown" member); value -> text (NULL for a
 * value outside the enumeration). Every enumeration is one table
 * (wlcbt_tables), which tests and fake peers read to speak the same texts.
 */
#ifndef KRT_PLATFORM_WLCBT_H
#define KRT_PLATFORM_WLCBT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Verdict converters. */
bool wlcbt_ap_state_str_to_enum(const char *text, uint32_t *out);
/* 1: bound through an AP entry of the configuration, 2: through an IP pool. */
bool wlcbt_cfd_binding_type_str_to_enum(const char *text, uint32_t *out);
bool wlcbt_netconf_connection_state_str_to_enum(const char *text, uint32_t *out);
bool wlcbt_power_supply_str_to_enum(const char *text, uint32_t *out);
bool wlcbt_background_download_status_str_to_enum(const char *text, uint32_t *out);
bool wlcbt_background_download_type_str_to_enum(const char *text, uint32_t *out);
bool wlcbt_background_download_object_type_str_to_enum(const char *text, uint32_t *out);

/* Plain converters (text may be NULL). */
uint32_t wlcbt_band_str_to_enum(const char *text); /* 0 no band; 2, 3, 4: "2.4", "5", "6" */
uint32_t wlcbt_monitoring_bandwidth_str_to_enum(const char *text);
uint32_t wlcbt_wireless_mode_str_to_enum(const char *text);
uint32_t wlcbt_eap_method_str_to_enum(const char *text);         /* unknown 22 */
uint32_t wlcbt_mac_auth_status_str_to_enum(const char *text);    /* unknown 4 */
uint32_t wlcbt_portal_auth_status_str_to_enum(const char *text); /* unknown 5 */
uint32_t wlcbt_wlan_auth_method_str_to_enum(const char *text);   /* unknown 8 */
uint32_t wlcbt_wlan_auth_status_str_to_enum(const char *text);   /* unknown 3 */
uint32_t wlcbt_auth_algorithm_str_to_enum(const char *text);     /* unknown 8 */
uint32_t wlcbt_radio_str_to_enum(const char *text);              /* unknown 0 */
uint32_t wlcbt_operstate_str_to_enum(const char *text);          /* unknown 7 */
uint32_t wlcbt_duplex_mode_str_to_enum(const char *text);        /* unknown 3 */
uint32_t wlcbt_upgrade_ap_status_str_to_enum(const char *text);  /* unknown 5 */
uint32_t wlcbt_upgrade_ap_filter_type_str_to_enum(const char *text); /* unknown 3 */
uint32_t wlcbt_sa_status_str_to_enum(const char *text);          /* unknown 0 */

/* Value to text; NULL for a value that is no member. */
const char *wlcbt_radio_enum_to_str(uint32_t value);
const char *wlcbt_upgrade_ap_filter_type_enum_to_str(uint32_t value);

/* The id of an access-point board-type name: -1 for a name the library
 * does not know, -2 (a failure) for NULL. */
int wlcbt_get_id_by_board_type_name(const char *name);

/* ---- The tables ---------------------------------------------------------- */

typedef struct {
    const char *text;
    uint32_t value;
} wlcbt_pair_t;

typedef struct {
    const char *name; /* "ap_state", "band", ... */
    const wlcbt_pair_t *pairs;
    size_t count;
    uint32_t unknown; /* plain converters: the value of a NULL or unknown text */
    bool (*verdict)(const char *text, uint32_t *out); /* one of verdict / plain */
    uint32_t (*plain)(const char *text);
    const char *(*to_str)(uint32_t value); /* NULL when the enumeration has none */
} wlcbt_table_t;

const wlcbt_table_t *wlcbt_tables(size_t *count);

typedef struct {
    const char *name;
    int id;
} wlcbt_board_type_t;
const wlcbt_board_type_t *wlcbt_board_types(size_t *count);

#ifdef __cplusplus
}
#endif

#endif
