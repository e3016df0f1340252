// libFuzzer target: libnetlink's attribute table readers on an attribute
// stream (plain, with the nested-flag mask, and one level of nesting).
#include "fuzz_util.h"
#include "libnetlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int max = data[0] % 64;
    std::vector<uint64_t> buf((size + 7) / 8 + 1);
    std::memcpy(buf.data(), data + 1, size - 1);
    auto *rta = reinterpret_cast<rtattr *>(buf.data());
    const int len = static_cast<int>(size - 1);
    rtattr *tb[64 + 1];
    if (parse_rtattr(tb, max, rta, len) == 0) {
        /* Every attribute kept lies within the stream. */
        const char *end = reinterpret_cast<const char *>(buf.data()) + len;
        for (int i = 0; i <= max; ++i)
            if (tb[i] && (reinterpret_cast<const char *>(tb[i]) + tb[i]->rta_len > end ||
                          tb[i]->rta_len < sizeof(rtattr)))
                __builtin_trap();
        for (int i = 0; i <= max; ++i)
            if (tb[i]) {
                rtattr *sub[64 + 1];
                parse_rtattr_nested(sub, max, tb[i]);
            }
    }
    parse_rtattr_flags(tb, max, rta, len, NLA_F_NESTED);
    return 0;
}
