// KRTinfo_init + KRTinfo_fini on a root allocated as krtinfo allocates it
// (anonymous memory advised for huge pages), against the floor of the same
// memory work done directly in the same kind of memory: a memset of the
// root plus a fill of as many 49-byte child records as the descriptors
// hold, in huge-page-advised memory like the library's large tables. Each
// run is a child process of its own, so its peak RSS is its own.
#include "KRTinfo.h"
#include "KRTobject.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Tables {
    uint64_t children = 0;
    uint64_t bytes = 0; // attribute and child tables
};

Tables count_tables()
{
    Tables t;
    for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id) {
        KRTobject_reflection_t *r = KRTobject_reflection_get(id);
        if (!r)
            continue;
        t.children += r->obj_cnt;
        t.bytes += r->obj_cnt * sizeof(KRTobject_reflection_obj_t) + r->attr_cnt * sizeof(KRTobject_reflection_attr_t);
    }
    return t;
}

struct Result {
    double ms;      // init (floor: its whole work)
    double fini_ms; // fini
    Tables tables;
};

constexpr size_t kHuge = 2u << 20;

void *huge_root(uint64_t size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        exit(1);
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

Result run_library(uint64_t root_size)
{
    auto t0 = Clock::now();
    void *root = huge_root(root_size);
    if (!root || KRTinfo_init(root) != 0)
        exit(1);
    auto t1 = Clock::now();
    Tables t = count_tables(); // outside the timing: only reads the built tables
    auto t2 = Clock::now();
    if (KRTinfo_fini(root) != 0)
        exit(1);
    auto t3 = Clock::now();
    munmap(root, root_size);
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            std::chrono::duration<double, std::milli>(t3 - t2).count(), t};
}

Result run_floor(uint64_t root_size, uint64_t children)
{
    auto t0 = Clock::now();
    // Through a volatile pointer: the compiler would otherwise fold
    // malloc + memset(0) into calloc and never touch the pages.
    static void *(*volatile do_memset)(void *, int, size_t) = memset;
    char *root = static_cast<char *>(huge_root(root_size));
    do_memset(root, 0, root_size);
    const size_t rec_bytes = (children * sizeof(KRTobject_reflection_obj_t) + kHuge - 1) & ~(kHuge - 1);
    auto *recs = static_cast<KRTobject_reflection_obj_t *>(aligned_alloc(kHuge, rec_bytes));
    if (!recs)
        exit(1);
    madvise(recs, rec_bytes, MADV_HUGEPAGE);
    KRTobject_reflection_obj_t rec{};
    rec.kind = ANY_LIST;
    rec.offset = 13;
    memcpy(&recs[0], &rec, sizeof rec);
    /* The fastest fill: a copy of record 0 and the offset in place (no
     * record is built in a local copy first). */
    for (uint64_t i = 1; i < children; ++i) {
        const uint64_t off = 13 + 8 * i;
        memcpy(&recs[i], &recs[0], sizeof rec);
        memcpy(reinterpret_cast<char *>(&recs[i]) + offsetof(KRTobject_reflection_obj_t, offset), &off, sizeof off);
    }
    auto t1 = Clock::now();
    volatile char sink = root[root_size - 1] + reinterpret_cast<char *>(recs)[children * 49 - 1];
    (void)sink;
    free(recs);
    munmap(root, root_size);
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), 0, {}};
}

// Runs fn in a child; returns its result and peak RSS (KiB).
template <class F> void in_child(F fn, Result &res, long &rss_kb)
{
    int pfd[2];
    if (pipe(pfd) != 0)
        exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(pfd[0]);
        Result v = fn();
        if (write(pfd[1], &v, sizeof v) != sizeof v)
            _exit(1);
        _exit(0);
    }
    close(pfd[1]);
    Result v{-1, 0, {}};
    if (read(pfd[0], &v, sizeof v) != sizeof v)
        v.ms = -1;
    close(pfd[0]);
    int st;
    struct rusage ru {};
    wait4(pid, &st, 0, &ru);
    res = v;
    rss_kb = ru.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    KRTinfo_callbacks_init(); // the catalogue only; no descriptor is built here
    const uint64_t root_size = KRTobject_type_entry_get(KRTinfo_type__root)->size;
    double best_lib = 1e18, best_floor = 1e18, best_fini = 1e18;
    long rss_lib = 0, rss_floor = 0;
    Tables t;
    /* One library run first: it counts the tables the floor writes. The
     * rounds then alternate which of the two goes first, since the second
     * finds the huge pages that the first just gave back. */
    {
        Result r;
        long kb;
        in_child([&] { return run_library(root_size); }, r, kb);
        if (r.ms < 0)
            return 1;
        t = r.tables;
    }
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            Result r;
            long kb;
            if ((i + k) % 2 == 0) {
                in_child([&] { return run_library(root_size); }, r, kb);
                if (r.ms < 0)
                    return 1;
                best_lib = std::min(best_lib, r.ms);
                best_fini = std::min(best_fini, r.fini_ms);
                rss_lib = kb;
            } else {
                in_child([&] { return run_floor(root_size, t.children); }, r, kb);
                best_floor = std::min(best_floor, r.ms);
                rss_floor = kb;
            }
        }
    }
    double budget_mb = (root_size + t.bytes) / 1048576.0 * 1.10;
    printf("root                 %.1f MB\n", root_size / 1048576.0);
    printf("descriptor tables    %.1f MB (%llu child records)\n", t.bytes / 1048576.0,
           static_cast<unsigned long long>(t.children));
    printf("floor                %8.1f ms  peak RSS %7.1f MB\n", best_floor, rss_floor / 1024.0);
    printf("KRTinfo_init         %8.1f ms  peak RSS %7.1f MB (init and fini)\n", best_lib, rss_lib / 1024.0);
    printf("KRTinfo_fini         %8.1f ms\n", best_fini);
    printf("init / floor         %.2fx (goal <= 1.2x)\n", best_lib / best_floor);
    printf("peak RSS budget      %.1f MB (root + tables + 10%%): %s\n", budget_mb,
           rss_lib / 1024.0 <= budget_mb ? "within" : "OVER");
    return 0;
}
