// libFuzzer target: nftables rule messages of a dump (as the receive loop
// walks them) into the chains' working record, and each rule that reads
// rebuilt as the counter clear's replacing message.
#include "KRTconfig.h"
#include "fuzz_util.h"
#include "security/KRTinfo_chains.h"
#include "security/KRTinfo_nft.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto *w = static_cast<krt::chains::Work *>(calloc(1, sizeof(krt::chains::Work)));
    w->rec.count = 0;
    w->cut = false;
    krt_fuzz::for_each_msg(data, size, [](nlmsghdr *n) {
        krt::chains::rule_message(n, n->nlmsg_len, w);
        krt::nft::RuleMsg r;
        if (!krt::nft::rule_read("fuzz", n, n->nlmsg_len, r))
            return;
        krt::nft::each_expr(r, [](const krt::nft::Expr &e) { (void)strlen(e.name); });
        /* The screen counters take their screen from the rule's comment. */
        if (const char *comment = krt::nft::rule_comment(r)) {
            const int id = KRTconfig_screen_name_parse(comment);
            if (id < 0 || id > KRTCONFIG_SCREEN_NONE)
                abort();
        }
        std::vector<uint64_t> out(1024);
        const size_t len = krt::nft::replace_with_zero_counters(n, r, reinterpret_cast<char *>(out.data()),
                                                                out.size() * 8, 1);
        if (len > out.size() * 8)
            abort();
    });
    for (uint32_t i = 0; i < w->rec.count; ++i)
        if (strnlen(w->rec.rule[i].chain_name, 32) > 29)
            abort();
    return 0;
}
