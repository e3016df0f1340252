/*
 * tcv.h - the transceiver library (our stand-in): decodes the EEPROM pages
 * of pluggable optical modules into one fixed record.
 *
 * SFP/SFP+ modules: page A0 (serial ID, bytes 0-127 at address 0xA0) and,
 * when the module has digital diagnostics, page A2 (bytes 0-127 at 0xA2).
 * QSFP+/QSFP28 modules: the board driver hands over the lower memory
 * (bytes 0-127: status, flags, monitors) in the A0 position and upper page
 * 00 (bytes 128-255: the serial ID) in the A2 position.
 *
 * The decoders are pure functions over the bytes: nothing is read from a
 * device here, so tests and fuzzers call them directly.
 */
#ifndef KRT_PLATFORM_TCV_H
#define KRT_PLATFORM_TCV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TCV_PAGE_SIZE 128
#define TCV_LANES 4

/* Identifier byte values (module type) the decoders accept. */
#define TCV_ID_SFP 0x03
#define TCV_ID_QSFP 0x0C
#define TCV_ID_QSFP_PLUS 0x0D
#define TCV_ID_QSFP28 0x11

/* Compliance codes of tcv_info_t.compliance_type: the most specific
 * Ethernet application the module declares. */
typedef enum {
    TCV_COMPLIANCE_UNKNOWN = 0,
    TCV_COMPLIANCE_100BASE_FX = 1,
    TCV_COMPLIANCE_100BASE_LX = 2,
    TCV_COMPLIANCE_1000BASE_SX = 3,
    TCV_COMPLIANCE_1000BASE_LX = 4,
    TCV_COMPLIANCE_1000BASE_CX = 5,
    TCV_COMPLIANCE_1000BASE_T = 6,
    TCV_COMPLIANCE_BASE_BX10 = 7,
    TCV_COMPLIANCE_BASE_PX = 8,
    TCV_COMPLIANCE_10GBASE_SR = 9,
    TCV_COMPLIANCE_10GBASE_LR = 10,
    TCV_COMPLIANCE_10GBASE_LRM = 11,
    TCV_COMPLIANCE_10GBASE_ER = 12,
    TCV_COMPLIANCE_PASSIVE_CABLE = 13,
    TCV_COMPLIANCE_ACTIVE_CABLE = 14,
    TCV_COMPLIANCE_40G_ACTIVE_CABLE = 15,
    TCV_COMPLIANCE_40GBASE_LR4 = 16,
    TCV_COMPLIANCE_40GBASE_SR4 = 17,
    TCV_COMPLIANCE_40GBASE_CR4 = 18,
    TCV_COMPLIANCE_100G_AOC = 19,      /* also 25G AOC on an SFP28 */
    TCV_COMPLIANCE_100GBASE_SR4 = 20,  /* also 25GBASE-SR on an SFP28 */
    TCV_COMPLIANCE_100GBASE_LR4 = 21,  /* also 25GBASE-LR */
    TCV_COMPLIANCE_100GBASE_ER4 = 22,  /* also 25GBASE-ER */
    TCV_COMPLIANCE_100G_CWDM4 = 23,
    TCV_COMPLIANCE_100GBASE_CR4 = 24,  /* also 25GBASE-CR CA-L */
    TCV_COMPLIANCE_25GBASE_CR_S = 25,
    TCV_COMPLIANCE_25GBASE_CR_N = 26,
    TCV_COMPLIANCE_10GBASE_T = 27,
    TCV_COMPLIANCE_OTHER_EXTENDED = 28 /* an extended code not listed here */
} tcv_compliance_t;

#pragma pack(push, 1)
/* The decoded module (370 bytes). Multi-byte fields are in host order.
 * Units: temperature degrees C, voltage V, bias current mA, optical powers
 * mW, wavelength nm, distance m. Lanes past `lanes` stay 0. */
typedef struct tcv_info_s {
    uint8_t present;                 /*   0 written by the caller, not by the decoders */
    uint8_t ok;                      /*   1 identifier as expected and base check code valid */
    uint8_t ddm;                     /*   2 diagnostics implemented and decoded */
    uint32_t connector_type;         /*   3 connector code (SFF-8024) */
    uint32_t transceiver_type;       /*   7 identifier code (SFF-8024) */
    uint32_t compliance_type;        /*  11 tcv_compliance_t */
    uint8_t vendor_oui[3];           /*  15 raw IEEE company id */
    char vendor_name[17];            /*  18 */
    char vendor_pn[17];              /*  35 */
    char vendor_sn[17];              /*  52 */
    char vendor_date[17];            /*  69 "20YY-MM-DD", else the raw date code */
    char vendor_rev[5];              /*  86 */
    uint16_t wavelength;             /*  91 0 for a copper cable */
    uint32_t distance;               /*  93 longest supported link length */
    uint8_t lanes;                   /*  97 1 (SFP) or 4 (QSFP); 0 before decoding */
    uint8_t reserved98[4];           /*  98 */
    double temperature;              /* 102 */
    double voltage;                  /* 110 */
    double current[TCV_LANES];       /* 118 laser bias per lane */
    double rx_power[TCV_LANES];      /* 150 received power per lane */
    double tx_power;                 /* 182 transmitted power (mean over the lanes) */
    uint8_t rx_los_implemented;      /* 190 */
    uint8_t tx_fault_implemented;    /* 191 */
    uint8_t tx_disable_implemented;  /* 192 */
    uint8_t soft_tx_disable;         /* 193 soft TX disable selected */
    uint8_t rx_los[TCV_LANES];       /* 194 */
    uint8_t tx_fault[TCV_LANES];     /* 198 */
    uint8_t tx_disable[TCV_LANES];   /* 202 */
    uint8_t reserved206[164];        /* 206 */
} tcv_info_t;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tcv_info_t) == 370, "tcv_info_t");
static_assert(offsetof(tcv_info_t, connector_type) == 3 && offsetof(tcv_info_t, compliance_type) == 11 &&
                  offsetof(tcv_info_t, vendor_oui) == 15 && offsetof(tcv_info_t, vendor_rev) == 86 &&
                  offsetof(tcv_info_t, wavelength) == 91 && offsetof(tcv_info_t, distance) == 93,
              "tcv_info_t identity");
static_assert(offsetof(tcv_info_t, temperature) == 102 && offsetof(tcv_info_t, voltage) == 110 &&
                  offsetof(tcv_info_t, current) == 118 && offsetof(tcv_info_t, rx_power) == 150 &&
                  offsetof(tcv_info_t, tx_power) == 182 &&
                  offsetof(tcv_info_t, rx_los_implemented) == 190 && offsetof(tcv_info_t, rx_los) == 194 &&
                  offsetof(tcv_info_t, tx_fault) == 198 && offsetof(tcv_info_t, tx_disable) == 202,
              "tcv_info_t diagnostics");
#endif

/* Zeroes the record (nothing decoded, no module). */
void tcv_init(tcv_info_t *rec);

/* Decodes an SFP. `a2` may be NULL (no diagnostics page read); it is used
 * only when page A0 declares diagnostics. Returns 0, or -1 when an argument
 * is NULL or A0 is not an SFP's (the record then keeps what tcv_init left,
 * apart from transceiver_type). */
int sfp_tcv_parse(const uint8_t *a0, const uint8_t *a2, tcv_info_t *rec);

/* Decodes a QSFP from its lower memory (`lower`, in the A0 position) and
 * upper page 00 (`upper`, in the A2 position; NULL: the identity is not
 * decoded). Returns 0, or -1 for a NULL argument or a lower memory that
 * is not a QSFP's. */
int qsfp_tcv_parse(const uint8_t *lower, const uint8_t *upper, tcv_info_t *rec);

/* Non-zero when the second page exists and must be read: for an SFP the
 * diagnostics page A2 (A0 byte 92 bit 6); for a QSFP upper page 00, which
 * every module of the family has. 0 for a NULL page. */
int tcv_ddm_is_supported(const uint8_t *a0, int is_qsfp);

#ifdef __cplusplus
}
#endif

#endif
