/*
 * KRTinfo_sfps.h - the transceivers: element record, module status record
 * and the board driver's exchange record.
 */
#ifndef KRTINFO_INTERFACES_SFPS_H
#define KRTINFO_INTERFACES_SFPS_H

#include "KRTinfo.h"
#include "KRTconfig.h"
#include "tcv.h"

#include <stddef.h>
#include <stdint.h>

#define KRTINFO_SFPS_COUNT 12
#define KRTINFO_SFP_IOCTL 0x41045301ul /* _IOW('S', 1, 260) */

#pragma pack(push, 1)
/* One fibre port and its module (type sfp). */
typedef struct sfp_s {
    KRTinfo_object_hdr_t hdr;
    KRTconfig_iface_desc_t desc;  /*  13 */
    uint8_t sfp_present;          /*  22 attribute area, filled from `tcv` */
    uint8_t sfp_ok;
    uint8_t ddm_support;
    uint32_t connector_type;      /*  25 */
    uint32_t transceiver_type;
    uint32_t compliance_type;
    char vendor_oui[3];           /*  37 */
    char vendor_name[17];
    char vendor_pn[17];
    char vendor_sn[17];
    char vendor_date[17];
    char vendor_rev[5];
    uint16_t wavelength;          /* 113 */
    uint32_t distance;            /* 115 */
    double temperature;           /* 119 */
    double voltage;
    double current;
    double rx_power;
    double tx_power;
    uint8_t rx_los_implemented;   /* 159 */
    uint8_t rx_los;
    uint8_t tx_fault_implemented;
    uint8_t tx_fault;
    uint8_t tx_disable_implemented;
    uint8_t tx_disable;
    uint8_t soft_tx_disable;      /* 165 */
    tcv_info_t tcv;               /* 166 the decoded module */
} sfp_t;

/* What one module read gave. */
typedef struct KRTinfo_sfp_status_s {
    uint8_t page_a0[TCV_PAGE_SIZE];
    uint8_t page_a2[TCV_PAGE_SIZE];
    uint32_t present;
    uint32_t ddm;                 /* page A2 was read */
} KRTinfo_sfp_status_t;

/* Exchange record of the board's transceiver driver. */
typedef struct board_io_sfp_s {
    uint8_t position;             /* 0 in: module position */
    uint8_t zero;                 /* 1 in: 0 */
    uint8_t present;              /* 2 out: non-zero when a module is fitted */
    uint8_t reserved3;
    uint8_t page_a0[TCV_PAGE_SIZE];  /*   4 */
    uint8_t page_a2[TCV_PAGE_SIZE];  /* 132 */
} board_io_sfp_t;

/* Static filter record of sfps. */
typedef struct KRTinfo_sfps_filter_s {
    uint8_t active;
    char *str;
} KRTinfo_sfps_filter_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(sfp_t) == 536);
static_assert(offsetof(sfp_t, desc) == 13 && offsetof(sfp_t, sfp_present) == 22 &&
              offsetof(sfp_t, connector_type) == 25 && offsetof(sfp_t, transceiver_type) == 29 &&
              offsetof(sfp_t, compliance_type) == 33 && offsetof(sfp_t, vendor_oui) == 37 &&
              offsetof(sfp_t, vendor_name) == 40 && offsetof(sfp_t, vendor_pn) == 57 &&
              offsetof(sfp_t, vendor_sn) == 74 && offsetof(sfp_t, vendor_date) == 91 &&
              offsetof(sfp_t, vendor_rev) == 108 && offsetof(sfp_t, wavelength) == 113 &&
              offsetof(sfp_t, distance) == 115 && offsetof(sfp_t, temperature) == 119 &&
              offsetof(sfp_t, voltage) == 127 && offsetof(sfp_t, current) == 135 &&
              offsetof(sfp_t, rx_power) == 143 && offsetof(sfp_t, tx_power) == 151 &&
              offsetof(sfp_t, rx_los_implemented) == 159 && offsetof(sfp_t, soft_tx_disable) == 165 &&
              offsetof(sfp_t, tcv) == 166);
/* The record's fields at their element offsets. */
static_assert(offsetof(sfp_t, tcv.connector_type) == 169 && offsetof(sfp_t, tcv.transceiver_type) == 173 &&
              offsetof(sfp_t, tcv.compliance_type) == 177 && offsetof(sfp_t, tcv.vendor_oui) == 181 &&
              offsetof(sfp_t, tcv.wavelength) == 257 && offsetof(sfp_t, tcv.distance) == 259 &&
              offsetof(sfp_t, tcv.temperature) == 268 && offsetof(sfp_t, tcv.voltage) == 276 &&
              offsetof(sfp_t, tcv.current) == 284 && offsetof(sfp_t, tcv.rx_power) == 316 &&
              offsetof(sfp_t, tcv.tx_power) == 348 && offsetof(sfp_t, tcv.rx_los_implemented) == 356 &&
              offsetof(sfp_t, tcv.rx_los) == 360 && offsetof(sfp_t, tcv.tx_fault) == 364 &&
              offsetof(sfp_t, tcv.tx_disable) == 368);
static_assert(sizeof(board_io_sfp_t) == 260 && offsetof(board_io_sfp_t, page_a0) == 4 &&
              offsetof(board_io_sfp_t, page_a2) == 132);
static_assert(sizeof(KRTinfo_sfps_filter_t) == 9);
static_assert(sizeof(KRTinfo_sfp_status_t) == 264 && offsetof(KRTinfo_sfp_status_t, present) == 256);
static_assert(13 + KRTINFO_SFPS_COUNT * sizeof(sfp_t) == 6445);
#endif

#ifdef __cplusplus
extern "C" {
#endif

KRTINFO_EXPORT int KRTinfo_sfps_prepare(void *o, KRTinfo_err_t *err, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_sfps_gc(void *o, KRTinfo_err_t *err, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_sfps_filter_init(void *filter, char *str) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_sfps_filter_is_filtered_object(void *filter, void *element) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT char *KRTinfo_sfp_name_get(void *o) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT int KRTinfo_sfp_convert_byteorder(void *o, int order) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT KRTinfo_sfp_status_t *KRTinfo_get_sfp_status(int port) KRTINFO_NOEXCEPT;
KRTINFO_EXPORT void KRTinfo_sfp_status_init(KRTinfo_sfp_status_t *status) KRTINFO_NOEXCEPT;

#ifdef __cplusplus
}

namespace krt {
/* The board driver's ioctl: the one call that touches the device. Tests
 * replace it to feed module images. */
using SfpBoardIoctl = int (*)(int fd, unsigned long request, void *arg);
SfpBoardIoctl &sfps_board_ioctl() noexcept;
/* The element's attribute area from its decoded record. */
void sfp_attrs_from_record(sfp_t *sfp) noexcept;
} // namespace krt
#endif

#endif
