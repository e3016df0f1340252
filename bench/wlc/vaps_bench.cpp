// The VAP reply fill on a reply of 96,000 VAPs (about 40 MB of JSON, the
// controller's largest) against the floor in the same run: cJSON_Parse of
// the same text plus 96,000 zeroed allocations of one VAP record each.
// The fill's creates start at the free-slot hint, so the whole fill stays
// linear (a first-empty scan from slot 0 per VAP would probe about 4.6e9
// slots). Usage: wlc_vaps_bench [VAPS] [ROUNDS]
#include "KRTinfo_object.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace krt::wlc {
int fill_vaps(const char *body, KRTinfo_err_t *err, void *o) noexcept;
}
extern "C" int KRTinfo_wlc_connected_ap_vaps_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string reply(size_t n)
{
    std::string s = "[";
    char item[640];
    for (size_t i = 0; i < n; ++i) {
        snprintf(item, sizeof item,
                 "%s{\"ap-mac\":\"02:00:00:%02zx:%02zx:%02zx\",\"ap-hostname\":\"ap-%zu.floor-%zu.example\","
                 "\"ap-location\":\"building-a/floor-%zu/wing-west/room-%zu\",\"interface\":\"wlan%zu-%zu\","
                 "\"radio\":\"radio-%zu\",\"rfid\":%zu,\"band\":\"%s\",\"wid\":%zu,\"vlanid\":%zu,"
                 "\"client-count\":%zu,\"ssid\":\"corporate-network-%zu\",\"bssid\":\"0a:00:00:%02zx:%02zx:%02zx\","
                 "\"auth-type\":\"wpa2-enterprise\",\"retry-rate\":%zu,\"description\":\"%s\"}",
                 i ? "," : "", (i >> 16) & 255, (i >> 8) & 255, i & 255, i / 8, i % 40, i % 40, i % 500, i % 3,
                 i % 16, i % 3 + 1, i % 3 + 1, i % 3 == 0 ? "2.4" : i % 3 == 1 ? "5" : "6", i % 16 + 1,
                 100 + i % 50, i % 64, i % 16, (i >> 16) & 255, (i >> 8) & 255, i & 255, i % 100,
                 "virtual access point of the corporate network, managed by the controller");
        s += item;
    }
    return s + "]";
}

double floor_run(const std::string &text, size_t n, size_t elem)
{
    const auto t0 = Clock::now();
    cJSON *j = cJSON_Parse(text.c_str());
    std::vector<void *> blocks(n);
    for (auto &b : blocks)
        b = calloc(1, elem);
    const double ms = ms_since(t0);
    for (auto *b : blocks)
        free(b);
    if (cJSON_GetArraySize(j) != static_cast<int>(n))
        fprintf(stderr, "floor: wrong size\n");
    cJSON_Delete(j);
    return ms;
}

double fill_run(const std::string &text, void *o)
{
    KRTinfo_err_t err;
    krt::err_reset(&err);
    const auto t0 = Clock::now();
    const int rc = krt::wlc::fill_vaps(text.c_str(), &err, o);
    const double ms = ms_since(t0);
    if (rc != 0)
        fprintf(stderr, "fill: %d %s\n", rc, err.text);
    KRTinfo_wlc_connected_ap_vaps_gc(o, &err, nullptr);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    const size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 96000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const std::string text = reply(n);
    char *o = static_cast<char *>(calloc(1, krt::size_wlc_connected_ap_vaps));
    KRTinfo_init_wlc_connected_ap_vaps(o, nullptr);
    std::vector<double> fl, fi;
    for (int r = 0; r < rounds; ++r) {
        fl.push_back(floor_run(text, n, krt::size_wlc_connected_ap_vap));
        fi.push_back(fill_run(text, o));
    }
    std::sort(fl.begin(), fl.end());
    std::sort(fi.begin(), fi.end());
    const double f = fl[fl.size() / 2], v = fi[fi.size() / 2];
    printf("vaps %zu, reply %.1f MB: fill %.1f ms, floor %.1f ms (parse + allocations), ratio %.2f (median of %d)\n",
           n, static_cast<double>(text.size()) / 1e6, v, f, v / f, rounds);
    free(o);
    return 0;
}
