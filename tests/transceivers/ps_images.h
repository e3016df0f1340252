/* Hand-built power-supply driver records: IPMI FRU, legacy and bare. */
#pragma once

#include "interfaces/KRTinfo_pss.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace ps_test {

inline void le16(board_io_ps_t &b, size_t off, uint16_t v)
{
    b.eeprom[off] = static_cast<uint8_t>(v);
    b.eeprom[off + 1] = static_cast<uint8_t>(v >> 8);
}

/* A FRU image: product info area at 8 * area8, its five fields from area
 * byte 3; a DC output record at 8 * multi8 (0: none). */
inline board_io_ps_t fru(std::initializer_list<std::string> fields, uint8_t area8 = 8, uint8_t multi8 = 24)
{
    board_io_ps_t b{};
    b.eeprom[0] = 0x01;
    b.eeprom[4] = area8;
    b.eeprom[5] = multi8;
    size_t pos = size_t{area8} * 8 + 3;
    for (const std::string &f : fields) {
        b.eeprom[pos++] = static_cast<uint8_t>(0xC0 | (f.size() & 0x3F));
        std::memcpy(b.eeprom + pos, f.data(), f.size());
        pos += f.size();
    }
    if (multi8) {
        size_t m = size_t{multi8} * 8;
        b.eeprom[m] = 0x01; /* DC output record type */
        for (int i = 0; i < 6; ++i)
            le16(b, m + 6 + 2 * i, static_cast<uint16_t>(1200 + i));
    }
    return b;
}

inline board_io_ps_t standard_fru(const std::string &product = "PSA3 220/12 REV.C1")
{
    return fru({"DOVAN", product, "PN-42", "V3", "S0001"});
}

inline board_io_ps_t legacy()
{
    board_io_ps_t b{};
    std::memcpy(b.eeprom, "PSA2-0042", 9);
    b.eeprom[16] = 3, b.eeprom[17] = 2;                       /* board 2v3 */
    b.eeprom[18] = 1;                                         /* rev.B */
    b.eeprom[19] = 21, b.eeprom[20] = 6, b.eeprom[21] = 15;   /* 15/06/21 */
    le16(b, 22, 0x11);                                        /* AC, battery */
    le16(b, 24, 230);
    b.eeprom[26] = 1;                                         /* 50 Hz */
    le16(b, 30, 25);                                          /* 2.5 A */
    le16(b, 32, 120), le16(b, 34, 60);                        /* 12.0 V 60 W */
    le16(b, 40, 33), le16(b, 42, 10);                         /* 3.3 V 10 W */
    return b;
}

} // namespace ps_test
