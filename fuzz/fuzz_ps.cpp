// libFuzzer target: the power-supply EEPROM decoders on an arbitrary driver
// record (the layout test, then FRU, legacy and GPIO decoding).
#include "interfaces/KRTinfo_pss.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    board_io_ps_t buf{};
    std::memcpy(&buf, data, size < sizeof buf ? size : sizeof buf);
    board_io_ps_info_t info{};
    ps_get_eeprom_map_type(&buf);
    parse_board_io_ps_fru(&buf, &info);
    parse_board_io_ps_legacy(&buf, &info);
    parse_board_io_ps_gpio(&buf, &info);
    for (const char *t : {info.vendor_name, info.product_name, info.product_ver, info.product_sn,
                          info.serial_number, info.board_ver, info.assembly_date, info.v_out_aux})
        if (strnlen(t, KRTINFO_PS_TEXT) == KRTINFO_PS_TEXT)
            __builtin_trap();
    return 0;
}
