// JSON serialisation of full containers by the framework's engine, against
// the floor: cJSON building the same number of objects of the same shape
// directly, with the same value formatting.
//
// The containers have the shape of the library's interfaces (4,680 pointer
// slots of 428-byte records with one interface-descriptor attribute at 293)
// and neighbours (32,768 embedded 132-byte records with six attributes);
// the types are the benchmark's own, registered outside the catalogue.
#include "KRTinfo_object.h"
#include "KRTconfig.h"
#include "KRTnetwork.h"
#include "KRTobject.h"
#include "KRTobject_engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

enum : uint32_t { kIfaces = 2000, kIface, kNeighs, kNeigh };
constexpr uint64_t kIfaceCap = 4680, kIfaceSize = 428, kNeighCap = 32768, kNeighSize = 132;

constexpr krt::AttrDecl kIfaceAttrs[] = {{ATTR_IFACE_DESC, 293, "desc", 9}};
const krt::TypeDecl kIfaceDecl{.id = kIface, .tag = "biface", .kind = OBJECT, .attrs = kIfaceAttrs};

/* Registered in the order dst, desc, state, lladdr, age, vrf_instance. */
constexpr krt::AttrDecl kNeighAttrs[] = {
    {ATTR_IP_ADDRESS, 54, "dst", 36}, {ATTR_IFACE_DESC, 17, "desc", 9}, {ATTR_STRING, 26, "state", 1},
    {ATTR_STRING, 27, "lladdr", 27},  {ATTR_STRING, 90, "age", 10},     {ATTR_STRING, 100, "vrf_instance", 32},
};
const krt::TypeDecl kNeighDecl{.id = kNeigh, .tag = "bneigh", .kind = OBJECT, .attrs = kNeighAttrs};

} // namespace

KRT_DEFINE_TYPE(biface, kIfaceDecl);
KRT_DEFINE_TYPE(bneigh, kNeighDecl);

namespace {

char *iface_name(void *e)
{
    static char buf[48];
    KRTconfig_iface_desc_t d;
    memcpy(&d, static_cast<char *>(e) + 293, sizeof d);
    return KRTconfig_iface_stringize_desc(&d, 0, buf, sizeof buf) == 0 ? buf : nullptr;
}

char *neigh_name(void *e)
{
    static char buf[16];
    uint32_t idx;
    memcpy(&idx, static_cast<char *>(e) + 13, 4);
    snprintf(buf, sizeof buf, "%u", idx);
    return buf;
}

const krt::TypeDecl kIfacesDecl{.id = kIfaces,
                                .tag = "bifaces",
                                .kind = ANY_LIST,
                                .capacity = kIfaceCap,
                                .element = {KRTinfo_biface_reflection_init, KRTinfo_init_biface, kIfaceSize, iface_name}};
const krt::TypeDecl kNeighsDecl{.id = kNeighs,
                                .tag = "bneighs",
                                .kind = ARRAY,
                                .capacity = kNeighCap,
                                .element = {KRTinfo_bneigh_reflection_init, KRTinfo_init_bneigh, kNeighSize, neigh_name}};

} // namespace

KRT_DEFINE_TYPE(bifaces, kIfacesDecl);
KRT_DEFINE_TYPE(bneighs, kNeighsDecl);

namespace {

struct Fixture {
    void *ifaces = nullptr;
    void *neighs = nullptr;

    Fixture()
    {
        KRTinfo_callbacks_init();
        const struct {
            uint32_t id;
            uint64_t size;
            KRTinfo_reflection_init_fn ref;
            KRTinfo_init_fn init;
        } types[] = {{kIfaces, 13 + 8 * kIfaceCap, KRTinfo_bifaces_reflection_init, KRTinfo_init_bifaces},
                     {kIface, kIfaceSize, KRTinfo_biface_reflection_init, KRTinfo_init_biface},
                     {kNeighs, 13 + kNeighSize * kNeighCap, KRTinfo_bneighs_reflection_init, KRTinfo_init_bneighs},
                     {kNeigh, kNeighSize, KRTinfo_bneigh_reflection_init, KRTinfo_init_bneigh}};
        for (const auto &t : types) {
            KRTinfo_type_entry_t e{t.id, t.size, t.ref, nullptr, t.init, nullptr, nullptr};
            KRTobject_type_register(&e, nullptr);
        }
        ifaces = calloc(1, 13 + 8 * kIfaceCap);
        KRTinfo_init_bifaces(ifaces, nullptr);
        for (uint64_t i = 0; i < kIfaceCap; ++i) {
            void *e = calloc(1, kIfaceSize);
            KRTinfo_init_biface(e, ifaces);
            char name[64];
            snprintf(name, sizeof name, "gigabitethernet %u/%u/%u", static_cast<unsigned>(1 + i / 480),
                     static_cast<unsigned>(i / 48 % 10), static_cast<unsigned>(1 + i % 48));
            KRTconfig_iface_desc_t d;
            if (KRTconfig_iface_parse_desc(name, &d) != 0)
                KRTconfig_iface_parse_desc("gigabitethernet 1/0/1", &d);
            memcpy(static_cast<char *>(e) + 293, &d, sizeof d);
            krt::slot_set(ifaces, i, e);
        }
        neighs = calloc(1, 13 + kNeighSize * kNeighCap);
        KRTinfo_init_bneighs(neighs, nullptr);
        for (uint64_t i = 0; i < kNeighCap; ++i) {
            char *e = static_cast<char *>(neighs) + 13 + kNeighSize * i;
            uint32_t idx = static_cast<uint32_t>(i);
            memcpy(e + 13, &idx, 4);
            KRTconfig_iface_desc_t d;
            KRTconfig_iface_parse_desc("gigabitethernet 1/0/1", &d);
            memcpy(e + 17, &d, sizeof d);
            e[26] = 'R';
            snprintf(e + 27, 27, "52:54:00:%02x:%02x:%02x", unsigned(i >> 16 & 255), unsigned(i >> 8 & 255),
                     unsigned(i & 255));
            network_ip_address_t a;
            char ip[32];
            snprintf(ip, sizeof ip, "10.%u.%u.%u", unsigned(i >> 16 & 255), unsigned(i >> 8 & 255), unsigned(i & 255));
            network_ip_parse_address(ip, &a);
            memcpy(e + 54, &a, sizeof a);
            snprintf(e + 90, 10, "%u", unsigned(i % 3600));
            snprintf(e + 100, 32, "%s", "default");
            krt::hdr_set_active(e, true);
        }
    }
};

Fixture &fx()
{
    static Fixture f;
    return f;
}

void tree_built(benchmark::State &st, void *o, uint64_t cap)
{
    for (auto _ : st) {
        cJSON *j = KRTobject_json_create(o);
        benchmark::DoNotOptimize(j);
        cJSON_Delete(j);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * cap));
}

void BM_engine_interfaces(benchmark::State &st) { tree_built(st, fx().ifaces, kIfaceCap); }

void BM_floor_interfaces(benchmark::State &st)
{
    void *o = fx().ifaces;
    for (auto _ : st) {
        cJSON *arr = cJSON_CreateArray();
        for (uint64_t i = 0; i < kIfaceCap; ++i) {
            char *e = static_cast<char *>(krt::slot_get(o, i));
            cJSON *el = cJSON_CreateObject();
            cJSON_AddItemToArray(arr, el);
            const char *name = iface_name(e); // the element's name getter, as the engine calls it
            cJSON_AddItemToObject(el, "name", cJSON_CreateString(name ? name : ""));
            char buf[48];
            KRTconfig_iface_desc_t d;
            memcpy(&d, e + 293, sizeof d);
            KRTconfig_iface_stringize_desc(&d, 0, buf, sizeof buf);
            cJSON_AddItemToObject(el, "desc", cJSON_CreateString(buf));
        }
        benchmark::DoNotOptimize(arr);
        cJSON_Delete(arr);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * kIfaceCap));
}

void BM_engine_neighbours(benchmark::State &st) { tree_built(st, fx().neighs, kNeighCap); }

void BM_floor_neighbours(benchmark::State &st)
{
    void *o = fx().neighs;
    for (auto _ : st) {
        cJSON *arr = cJSON_CreateArray();
        for (uint64_t i = 0; i < kNeighCap; ++i) {
            const char *e = static_cast<const char *>(o) + 13 + kNeighSize * i;
            cJSON *el = cJSON_CreateObject();
            cJSON_AddItemToArray(arr, el);
            char buf[64];
            uint32_t idx;
            memcpy(&idx, e + 13, 4);
            (void)idx;
            const char *name = neigh_name(const_cast<char *>(e));
            cJSON_AddItemToObject(el, "name", cJSON_CreateString(name));
            cJSON_AddItemToObject(el, "idx", cJSON_CreateNumber(static_cast<double>(i)));
            std::string age(e + 90, strnlen(e + 90, 10));
            cJSON_AddItemToObject(el, "age", cJSON_CreateString(age.c_str()));
            KRTconfig_iface_desc_t d;
            memcpy(&d, e + 17, sizeof d);
            KRTconfig_iface_stringize_desc(&d, 0, buf, sizeof buf);
            cJSON_AddItemToObject(el, "desc", cJSON_CreateString(buf));
            network_ip_address_t a;
            memcpy(&a, e + 54, sizeof a);
            network_ip_stringize_address(&a, buf, sizeof buf);
            cJSON_AddItemToObject(el, "dst", cJSON_CreateString(buf));
            std::string ll(e + 27, strnlen(e + 27, 27));
            cJSON_AddItemToObject(el, "lladdr", cJSON_CreateString(ll.c_str()));
            std::string state(e + 26, strnlen(e + 26, 1));
            cJSON_AddItemToObject(el, "state", cJSON_CreateString(state.c_str()));
            std::string vrf(e + 100, strnlen(e + 100, 32));
            cJSON_AddItemToObject(el, "vrf_instance", cJSON_CreateString(vrf.c_str()));
        }
        benchmark::DoNotOptimize(arr);
        cJSON_Delete(arr);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * kNeighCap));
}

/* What a host prints, two ways: the cJSON tree built and printed, and the
 * text written straight from the records (the goal: at least 2x faster). */
void tree_printed(benchmark::State &st, void *o, uint64_t cap)
{
    for (auto _ : st) {
        cJSON *j = KRTobject_json_create(o);
        char *text = cJSON_PrintUnformatted(j);
        benchmark::DoNotOptimize(text);
        cJSON_free(text);
        cJSON_Delete(j);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * cap));
}

void text_shown(benchmark::State &st, void *o, uint64_t cap)
{
    for (auto _ : st) {
        KRTinfo_err_t err;
        KRTobject_err_init(&err);
        char *text = nullptr;
        KRTobject_object_show_text(o, o, nullptr, 0, &text, nullptr, &err);
        benchmark::DoNotOptimize(text);
        free(text);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * cap));
}

void BM_tree_printed_neighbours(benchmark::State &st) { tree_printed(st, fx().neighs, kNeighCap); }
void BM_text_neighbours(benchmark::State &st) { text_shown(st, fx().neighs, kNeighCap); }
void BM_tree_printed_interfaces(benchmark::State &st) { tree_printed(st, fx().ifaces, kIfaceCap); }
void BM_text_interfaces(benchmark::State &st) { text_shown(st, fx().ifaces, kIfaceCap); }

BENCHMARK(BM_tree_printed_neighbours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_neighbours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_printed_interfaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_interfaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_interfaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor_interfaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_neighbours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor_neighbours)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
