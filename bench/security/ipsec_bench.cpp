// The IKE SA listing and prepare on 10,000 SAs of the fake message tree,
// against the floor in the same run: walking the same tree and copying one
// 22,274-byte record per SA. Each run is a child process, so its peak RSS
// is its own. Usage: ipsec_bench [SAS]
#include "KRTinfo_object.h"
#include "krt_fake_vici.h"
#include "security/KRTinfo_ipsec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
int KRTinfo_ipsec_sas_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_ipsec_sas_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
}

namespace {

namespace fv = krt_fake_vici;
using Clock = std::chrono::steady_clock;

fv::Node g_tree;
vici_event_cb_t g_handler;
void *g_user;

vici_conn_t *b_connect(char *) { return reinterpret_cast<vici_conn_t *>(&g_tree); }
void b_disconnect(vici_conn_t *) {}
int b_register(vici_conn_t *, char *name, vici_event_cb_t cb, void *user)
{
    g_handler = std::string(name) == "list-sa" ? cb : nullptr;
    g_user = user;
    return 0;
}
vici_req_t *b_begin(char *name) { return reinterpret_cast<vici_req_t *>(name); }
vici_res_t *b_submit(vici_req_t *, vici_conn_t *)
{
    static fv::Node empty;
    if (g_handler)
        fv::deliver(g_handler, g_user, g_tree);
    g_handler = nullptr;
    fv::handles().push_back({&empty, &empty});
    return reinterpret_cast<vici_res_t *>(&fv::handles().back());
}
void b_free(vici_res_t *) { fv::handles().clear(); }

std::string sa_text(int i)
{
    return "sa" + std::to_string(i) +
           " {uniqueid=" + std::to_string(i) + " version=2 state=ESTABLISHED local-host=10.98.0.1 local-id=10.98.0.1 "
           "remote-host=10.98.0.2 remote-id=10.98.0.2 initiator=yes initiator-spi=5dafa220c37802e6 "
           "responder-spi=bdd41c89ab2c4d5a encr-alg=AES_CBC encr-keysize=256 integ-alg=HMAC_SHA2_256_128 "
           "dh-group=MODP_2048 established=7 rekey-time=13485 child-sas {net-1 {state=INSTALLED mode=TUNNEL "
           "protocol=ESP spi-in=fcb70b44 spi-out=8ed3de2b encr-alg=AES_CBC encr-keysize=256 "
           "integ-alg=HMAC_SHA2_256_128 bytes-in=168 packets-in=2 bytes-out=168 packets-out=2 rekey-time=3261 "
           "life-time=3953 install-time=8 local-ts=[10.97.1.0/24] remote-ts=[10.97.2.0/24]}}} ";
}

/* The floor: the same walk with callbacks that only look at each value,
 * and one record allocated and copied per SA. */
int count_kv(void *user, vici_res_t *, char *, void *value, int len)
{
    *static_cast<size_t *>(user) += len > 0 ? static_cast<const char *>(value)[0] : 0;
    return 0;
}
int floor_section(void *user, vici_res_t *res, char *);
int floor_sa(void *user, vici_res_t *res, char *)
{
    auto *recs = static_cast<std::vector<void *> *>(user);
    static char proto[sizeof(ipsec_sa_t)];
    void *r = malloc(sizeof proto);
    memcpy(r, proto, sizeof proto);
    recs->push_back(r);
    size_t sum = 0;
    return fv::parse_cb(res, floor_section, count_kv, count_kv, &sum);
}
int floor_section(void *user, vici_res_t *res, char *)
{
    return fv::parse_cb(res, floor_section, count_kv, count_kv, user);
}

double run_floor()
{
    const auto t0 = Clock::now();
    std::vector<void *> recs;
    fv::handles().push_back({&g_tree, &g_tree});
    fv::parse_cb(reinterpret_cast<vici_res_t *>(&fv::handles().back()), floor_sa, nullptr, nullptr, &recs);
    fv::handles().clear();
    for (void *r : recs)
        free(r);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double run_library(size_t n)
{
    krt::ViciCalls &v = krt::vici_calls();
    v.connect = b_connect;
    v.disconnect = b_disconnect;
    v.register_event = b_register;
    v.begin = b_begin;
    v.submit = b_submit;
    v.free_res = b_free;
    v.parse_cb = fv::parse_cb;
    v.find_str = fv::find_str;
    void *o = calloc(1, krt::size_ipsec_sas);
    KRTinfo_init_ipsec_sas(o, nullptr);
    KRTinfo_err_t err{};
    krt::err_reset(&err);
    char q[] = "all";
    const auto t0 = Clock::now();
    const int rc = KRTinfo_ipsec_sas_prepare(o, &err, q);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    size_t got = 0;
    for (size_t i = 0; i < KRTINFO_IPSEC_SAS_MAX; ++i)
        got += krt::slot_get(o, i) != nullptr;
    if (rc != 0 || got != n)
        fprintf(stderr, "prepare gave %d with %zu elements\n", rc, got);
    KRTinfo_ipsec_sas_gc(o, &err, nullptr);
    free(o);
    return ms;
}

/* Runs `fn` in a child; its time and its peak RSS in kB. */
template <class F> std::pair<double, long> in_child(F fn)
{
    int p[2];
    if (pipe(p) != 0)
        exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        double ms = fn();
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        const std::pair<double, long> r{ms, ru.ru_maxrss};
        if (write(p[1], &r, sizeof r) != sizeof r)
            _exit(1);
        _exit(0);
    }
    std::pair<double, long> r{0, 0};
    if (read(p[0], &r, sizeof r) != sizeof r)
        fprintf(stderr, "child failed\n");
    waitpid(pid, nullptr, 0);
    close(p[0]);
    close(p[1]);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 10000;
    char dir[] = "/tmp/krt_ipsec_bench_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("KRTINFO_ROOT", dir, 1);
    std::filesystem::create_directories(std::string(dir) + "/etc/ipsec.d/run");
    std::ofstream(std::string(dir) + "/etc/ipsec.d/run/charon.vici") << "";
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += sa_text(static_cast<int>(i));
    g_tree = fv::parse(text);
    for (int round = 0; round < 3; ++round) {
        const auto lib = in_child([&] { return run_library(n); });
        const auto flo = in_child([] { return run_floor(); });
        printf("%zu SAs: prepare %.1f ms (peak RSS %ld kB), floor %.1f ms (peak RSS %ld kB), ratio %.2f\n", n,
               lib.first, lib.second, flo.first, flo.second, lib.first / flo.first);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
