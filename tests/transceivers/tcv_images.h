/* Hand-built module images: an SFP (pages A0/A2) and a QSFP (lower memory,
 * upper page 00), each a plausible module that a test then bends. */
#pragma once

#include "tcv.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tcv_test {

using Page = std::array<uint8_t, TCV_PAGE_SIZE>;

inline void put_text(Page &p, size_t off, size_t width, const char *s)
{
    std::memset(p.data() + off, ' ', width);
    std::memcpy(p.data() + off, s, std::min(width, std::strlen(s)));
}
inline void put16(Page &p, size_t off, uint16_t v)
{
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}
inline void put_float(Page &p, size_t off, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    for (int i = 0; i < 4; ++i)
        p[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
/* The base check code over [first, cc). */
inline void seal(Page &p, size_t first, size_t cc)
{
    unsigned s = 0;
    for (size_t i = first; i < cc; ++i)
        s += p[i];
    p[cc] = static_cast<uint8_t>(s);
}

struct Sfp {
    Page a0{}, a2{};
    Sfp()
    {
        a0[0] = TCV_ID_SFP;
        a0[2] = 0x07;  /* LC */
        a0[3] = 0x10;  /* 10GBASE-SR */
        a0[16] = 8;    /* OM2 80 m */
        a0[19] = 30;   /* OM3 300 m */
        put_text(a0, 20, 16, "ACME OPTICS");
        a0[37] = 0x00, a0[38] = 0x90, a0[39] = 0x65;
        put_text(a0, 40, 16, "SR-10G-85");
        put_text(a0, 56, 4, "A1");
        put16(a0, 60, 850);
        a0[65] = 0x1A; /* RX_LOS, TX_FAULT, TX_DISABLE implemented */
        put_text(a0, 68, 16, "SN123456");
        put_text(a0, 84, 8, "190521");
        a0[92] = 0x68; /* diagnostics, internally calibrated, average power */
        a0[93] = 0x40; /* soft TX disable */
        seal(a0, 0, 63);

        put16(a2, 96, 0x1980);  /* 25.5 C */
        put16(a2, 98, 33000);   /* 3.3 V */
        put16(a2, 100, 3000);   /* 6 mA */
        put16(a2, 102, 5000);   /* 0.5 mW */
        put16(a2, 104, 2500);   /* 0.25 mW */
        a2[110] = 0x02;         /* RX_LOS */
    }
    void reseal() { seal(a0, 0, 63); }
};

struct Qsfp {
    Page lower{}, upper{};
    Qsfp()
    {
        lower[0] = TCV_ID_QSFP28;
        lower[3] = 0x05;        /* LOS on lanes 1 and 3 */
        put16(lower, 22, 0x2000); /* 32 C */
        put16(lower, 26, 32000);  /* 3.2 V */
        for (int l = 0; l < 4; ++l) {
            put16(lower, 34 + 2 * l, static_cast<uint16_t>(1000 * (l + 1))); /* 0.1 .. 0.4 mW */
            put16(lower, 42 + 2 * l, 4000);                                  /* 8 mA */
            put16(lower, 50 + 2 * l, 6000);                                  /* 0.6 mW */
        }
        lower[86] = 0x02;       /* lane 2 disabled */

        upper[0] = TCV_ID_QSFP28;
        upper[2] = 0x0C;        /* MPO */
        upper[3] = 0x80;        /* extended code at 192 */
        upper[64] = 0x02;       /* 100GBASE-SR4 */
        upper[15] = 50;         /* OM3, 2 m units: 100 m */
        put_text(upper, 20, 16, "ACME QSFP");
        put_text(upper, 40, 16, "SR4-100G");
        put_text(upper, 56, 2, "B");
        put16(upper, 58, 850 * 20);
        upper[67] = 0x18;       /* TX_FAULT, TX_DISABLE implemented */
        put_text(upper, 68, 16, "QS0001");
        put_text(upper, 84, 8, "2101159A");
        upper[92] = 0x0C;       /* transmitter power measured */
        seal(upper, 0, 63);
    }
};

} // namespace tcv_test
