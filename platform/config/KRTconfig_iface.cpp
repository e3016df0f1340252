// Provisional: the interface-type words, until the interface-descriptor
// library lands.
#include "KRTconfig.h"

#include <cstring>

namespace {
struct Word {
    const char *word;
    unsigned char type;
};
constexpr Word kWords[] = {
    {"gigabitethernet", 0}, {"tengigabitethernet", 1}, {"twentyfivegigabitethernet", 2},
    {"fortygigabitethernet", 3}, {"fiftygigabitethernet", 4}, {"hundredgigabitethernet", 5},
    {"oob", 6}, {"host-port", 7}, {"port-channel", 9}, {"softgre", 19}, {"gre", 20}, {"bridge", 41},
};
} // namespace

extern "C" size_t KRTconfig_iface_desc_str_parse_type(const char *str, unsigned char *type)
{
    if (!str)
        return 0;
    size_t best = 0;
    for (const Word &w : kWords) {
        size_t l = strlen(w.word);
        if (l > best && strncmp(str, w.word, l) == 0) {
            best = l;
            if (type)
                *type = w.type;
        }
    }
    return best;
}
