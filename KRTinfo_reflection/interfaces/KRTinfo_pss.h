/*
 * KRTinfo_pss.h - the power supplies: the board driver's exchange record,
 * the decoded unit and the EEPROM decoders (exported, pure: they read only
 * the 272-byte record handed in).
 */
#ifndef KRTINFO_INTERFACES_PSS_H
#define KRTINFO_INTERFACES_PSS_H

#include "KRTinfo.h"

#include <stddef.h>
#include <stdint.h>

#define KRTINFO_PS_EEPROM_SIZE 256
#define KRTINFO_PS_TEXT 64
#define KRTINFO_PS_IOCTL 0x41105001ul /* _IOW('P', 1, 272) */

#pragma pack(push, 1)
/* Exchange record of the board's power-supply driver. */
typedef struct board_io_ps_s {
    uint8_t unit;                            /*   0 written before the call, read back */
    uint8_t present;                         /*   1 */
    uint8_t ok;                              /*   2 */
    uint8_t eeprom[KRTINFO_PS_EEPROM_SIZE];  /*   3 image offset k at byte 3 + k */
    uint8_t gpio;                            /* 259 */
    uint8_t reserved260[4];
    uint32_t temperature;                    /* 264 */
    uint8_t reserved268[4];
} board_io_ps_t;

/* The decoded unit: the payload of a `ps` element, in its order. */
typedef struct board_io_ps_info_s {
    uint8_t unit;
    uint8_t present;
    uint8_t ok;
    uint16_t gpio;
    uint16_t temperature;
    uint16_t map_type;
    char vendor_name[KRTINFO_PS_TEXT];
    char product_name[KRTINFO_PS_TEXT];
    char product_ver[KRTINFO_PS_TEXT];
    char product_sn[KRTINFO_PS_TEXT];
    uint16_t nominal_voltage_12;
    uint16_t max_neg_voltage_12;
    uint16_t max_pos_voltage_12;
    uint16_t max_noise_voltage_12;
    uint16_t max_noise_pk2pk_12;
    uint16_t min_current_ampere_12;
    uint16_t max_current_ampere_12;
    uint8_t info_5V_ok;
    uint16_t nominal_voltage_5;
    uint16_t max_neg_voltage_5;
    uint16_t max_pos_voltage_5;
    uint16_t max_noise_voltage_5;
    uint16_t max_noise_pk2pk_5;
    uint16_t min_current_ampere_5;
    uint16_t max_current_ampere_5;
    char serial_number[KRTINFO_PS_TEXT];
    char board_ver[KRTINFO_PS_TEXT];
    char board_rev[KRTINFO_PS_TEXT];
    char assembly_date[KRTINFO_PS_TEXT];
    char type_info[KRTINFO_PS_TEXT];
    char bat_info[KRTINFO_PS_TEXT];
    char v_in[KRTINFO_PS_TEXT];
    char freq[KRTINFO_PS_TEXT];
    char ibat_max[KRTINFO_PS_TEXT];
    char v_out1[KRTINFO_PS_TEXT];
    char power1[KRTINFO_PS_TEXT];
    char v_out2[KRTINFO_PS_TEXT];
    char power2[KRTINFO_PS_TEXT];
    char v_out3[KRTINFO_PS_TEXT];
    char power3[KRTINFO_PS_TEXT];
    char v_out_aux[KRTINFO_PS_TEXT];
    char power_aux[KRTINFO_PS_TEXT];
} board_io_ps_info_t;

/* One power-supply unit (type ps). */
typedef struct ps_s {
    KRTinfo_object_hdr_t hdr;
    board_io_ps_info_t info;
} ps_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(board_io_ps_t) == 272);
static_assert(offsetof(board_io_ps_t, eeprom) == 3 && offsetof(board_io_ps_t, gpio) == 259 &&
              offsetof(board_io_ps_t, temperature) == 264);
static_assert(sizeof(board_io_ps_info_t) == 1395 - 13);
static_assert(sizeof(ps_t) == 1395);
static_assert(offsetof(ps_t, info.temperature) == 18 && offsetof(ps_t, info.map_type) == 20 &&
              offsetof(ps_t, info.vendor_name) == 22 && offsetof(ps_t, info.product_sn) == 214 &&
              offsetof(ps_t, info.nominal_voltage_12) == 278 &&
              offsetof(ps_t, info.max_current_ampere_12) == 290 && offsetof(ps_t, info.info_5V_ok) == 292 &&
              offsetof(ps_t, info.max_current_ampere_5) == 305 && offsetof(ps_t, info.serial_number) == 307 &&
              offsetof(ps_t, info.power_aux) == 1331);
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* EEPROM layouts (map_type). */
#define KRTINFO_PS_MAP_UNKNOWN 0
#define KRTINFO_PS_MAP_FRU 1
#define KRTINFO_PS_MAP_LEGACY 2

KRTINFO_EXPORT int ps_get_eeprom_map_type(const board_io_ps_t *buffer) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int parse_board_io_ps_fru(const board_io_ps_t *buffer,
                                         board_io_ps_info_t *info) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int parse_board_io_ps_legacy(const board_io_ps_t *buffer,
                                            board_io_ps_info_t *info) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int parse_board_io_ps_gpio(const board_io_ps_t *buffer,
                                          board_io_ps_info_t *info) KRTINFO_NOEXCEPT;

KRTINFO_EXPORT int KRTinfo_pss_prepare(void *o, KRTinfo_err_t *err, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_pss_gc(void *o, KRTinfo_err_t *err, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_pss_clear(void *o, int index, KRTinfo_err_t *err) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_pss_filter_init(void *filter, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_pss_filter_is_filtered_object(void *filter, void *element) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT char *KRTinfo_ps_name_get(void *o) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_ps_name_set(void *o, const char *name) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void *KRTinfo_ps_default_get(void) KRTINFO_NOEXCEPT;

#ifdef __cplusplus
}

namespace krt {
/* Model index of a FRU product name (0..17). */
int ps_model_index(const char *product_name) noexcept;
/* The board driver's ioctl: the one call that touches the device. Tests
 * replace it to feed images through the prepare. */
using BoardIoctl = int (*)(int fd, unsigned long request, void *arg);
BoardIoctl &pss_board_ioctl() noexcept;
} // namespace krt
#endif

#endif
