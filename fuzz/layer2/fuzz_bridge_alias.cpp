// libFuzzer target: an RTM_GETLINK answer as the pseudowire alias read
// receives it (our request's sequence 7 for link 3).
#include "layer2/KRTinfo_bridge_interfaces.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buf(data, data + size);
    char alias[48];
    if (krt::bridge_alias_parse(buf.data(), buf.size(), 7, 3, alias, sizeof alias) == 0 && strlen(alias) >= sizeof alias)
        __builtin_trap();
    return 0;
}
