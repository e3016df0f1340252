// libFuzzer target: the sessions' query filter (host text) and the conntrack
// record builder (a dumped message in, a session record out).
#include "KRTinfo_common_sessions.h"
#include "fuzz_util.h"

#include <string>

extern "C" int KRTinfo_sessions_filter_init(void *, char *) noexcept;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    KRTinfo_sessions_filter_t f;
    KRTinfo_sessions_filter_init(&f, text.data());
    krt_fuzz::for_each_msg(data, size, [](nlmsghdr *n) {
        session_t s;
        if (KRTinfo_sessions_record_from_message(n, n->nlmsg_len, &s) == 0 && s.p1.address.version > 3)
            abort();
    });
    return 0;
}
