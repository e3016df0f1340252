// The request engine on small types of the test's own, registered with the
// framework outside the catalogue; their operations record how they are called.

#include "KRTinfo_object.h"
#include "KRTobject.h"
#include "KRTconfig.h"
#include "KRTnetwork.h"
#include "KRTobject_engine.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

namespace fx {

enum : uint32_t { kRoot = 1000, kItems, kItem, kCells, kCell, kSorted, kSkey, kBlob };

#pragma pack(push, 1)
struct item_t {
    KRTinfo_object_hdr_t hdr;
    char key[16];      // 13
    int8_t i8;         // 29
    int16_t i16;       // 30
    int32_t i32;       // 32
    int64_t i64;       // 36
    uint64_t u64;      // 44
    uint32_t u32;      // 52
    uint16_t u16;      // 56
    uint8_t u8;        // 58
    uint8_t flag;      // 59
    double ratio;      // 60
    int32_t mode;      // 68
    uint8_t desc[9];   // 72
    uint8_t addr[36];  // 81
    uint8_t pfx[40];   // 117
    uint8_t mac[7];    // 157
    char note[8];      // 164
    uint32_t hidden;   // 172: not an attribute; the type's byte-order callback swaps it
};
struct cell_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t v;
};
struct skey_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t k;
};
struct blob_t {
    KRTinfo_object_hdr_t hdr;
    uint8_t b[5];
};
struct items_t {
    KRTinfo_object_hdr_t hdr;
    item_t *slot[4];
};
struct cells_t {
    KRTinfo_object_hdr_t hdr;
    cell_t cell[3];
};
struct sorted_t {
    KRTinfo_object_hdr_t hdr;
    skey_t *slot[4];
};
struct root_t {
    KRTinfo_object_hdr_t hdr;
    items_t items;
    cells_t cells;
    sorted_t sorted;
    blob_t blob;
    item_t info;
};
#pragma pack(pop)
static_assert(sizeof(item_t) == 176);
static_assert(offsetof(item_t, note) == 164);

std::vector<std::string> calls;
int prepare_rc = 0;
char *prepare_text = nullptr;     // the copy prepare was given, kept as a family may
std::string prepare_text_later;   // what that copy read when filter_init ran
KRTinfo_iface_filter_t items_filter;

std::string s(const char *p)
{
    return p ? p : "NULL";
}

/* ---- item ---- */
constexpr unsigned char kEmptyIface[9] = {0xFF, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00};

char *mode_stringize(const void *v, size_t size, char *buf, size_t n)
{
    int32_t m;
    if (size != 4)
        return nullptr;
    memcpy(&m, v, 4);
    const char *t = m == 0 ? "off" : m == 1 ? "on" : nullptr;
    if (!t)
        return nullptr;
    snprintf(buf, n, "%s", t);
    return buf;
}
int mode_parse(const char *text, void *v, size_t size)
{
    int32_t m;
    if (size != 4)
        return -1;
    if (strcmp(text, "off") == 0)
        m = 0;
    else if (strcmp(text, "on") == 0)
        m = 1;
    else
        return -1;
    memcpy(v, &m, 4);
    return 0;
}

constexpr krt::AttrDecl kItemAttrs[] = {
    {ATTR_STRING, 13, "key", 16},
    {ATTR_INT, 29, "i8", 1},
    {ATTR_INT, 30, "i16", 2},
    {ATTR_INT, 32, "i32", 4},
    {ATTR_INT64, 36, "i64", 8},
    {ATTR_UINT64, 44, "u64", 8},
    {ATTR_UINT, 52, "u32", 4},
    {ATTR_UINT16, 56, "u16", 2},
    {ATTR_UINT8, 58, "u8", 1},
    {ATTR_BOOL, 59, "flag", 1},
    {ATTR_DOUBLE, 60, "ratio", 8},
    {ATTR_ENUM, 68, "mode", 4, mode_stringize, mode_parse},
    {ATTR_IFACE_DESC, 72, "desc", 9},
    {ATTR_IP_ADDRESS, 81, "addr", 36},
    {ATTR_IP_PREFIX, 117, "pfx", 40},
    {ATTR_MAC_ADDRESS, 157, "mac", 7},
    {ATTR_TEXT, 164, "note", 8},
};

int item_do(void *, KRTinfo_err_t *, char *str)
{
    calls.push_back("item_do:" + s(str));
    return 0;
}
int item_swap(void *o, int order)
{
    calls.push_back("item_swap");
    krt::SwapField f[] = {{172, 4}};
    return krt::std_convert_byteorder(o, order, f);
}
void item_defaults(void *o)
{
    memcpy(static_cast<char *>(o) + 72, kEmptyIface, 9);
}

const krt::TypeDecl kItemDecl{.id = kItem,
                              .tag = "titem",
                              .kind = OBJECT,
                              .attrs = kItemAttrs,
                              .ops = {.object_do = item_do, .convert_byteorder = item_swap},
                              .payload_init = item_defaults};
} // namespace fx
KRT_DEFINE_TYPE(titem, fx::kItemDecl);
namespace fx {

char *item_name(void *e)
{
    static char buf[17];
    krt::str_store(buf, sizeof buf, static_cast<item_t *>(e)->key);
    return buf;
}

/* ---- items: a filtered pointer list without a search slot ---- */
const krt::ContainerSpec kItemsSpec{4,       sizeof(item_t), KRTinfo_init_titem, item_name, "*titem",
                                    "reached the limit of items", "items->element[idx]", 13, 16};

int items_prepare(void *, KRTinfo_err_t *err, char *str)
{
    calls.push_back("prepare:" + s(str));
    prepare_text = str;
    if (str && *str)
        str[1] = '\0'; // a family may cut the text up while it parses it
    if (prepare_rc != 0)
        krt::err_append(err, "items_prepare", "%s", prepare_rc == -2 ? "source down" : "bad query");
    return prepare_rc;
}
int items_gc(void *, KRTinfo_err_t *, char *str)
{
    calls.push_back("gc:" + s(str));
    return str ? 0 : -1;
}
int items_filter_init(void *f, char *str)
{
    calls.push_back("filter_init:" + s(str));
    prepare_text_later = s(prepare_text);
    if (str && strcmp(str, "reject") == 0)
        return -1;
    return krt::std_all_filter_init("items_filter_init", f, str);
}
int items_is_filtered(void *f, void *e)
{
    const char *text = static_cast<KRTinfo_iface_filter_t *>(f)->str;
    return strstr(text, static_cast<item_t *>(e)->key) ? 0 : 1; // keep what the text names
}
int items_create(void *o, const char *name, void *root, KRTinfo_err_t *err)
{
    return krt::std_first_free_create(kItemsSpec, "items_create", o, name, root, err);
}
int items_private(void *o, const char *name, int idx, void *root)
{
    return krt::std_name_store(kItemsSpec, "items_private", o, name, idx, root);
}
int items_clear(void *o, int idx, KRTinfo_err_t *err)
{
    calls.push_back("clear:" + std::to_string(idx));
    return krt::std_ptr_clear(kItemsSpec, "items_clear", o, idx, err);
}
int items_elements_clear(void *, char *str, KRTinfo_err_t *err)
{
    calls.push_back("elements_clear:" + s(str) + (err ? ":err" : ":NULL"));
    return 0;
}
int items_do(void *, KRTinfo_err_t *, char *str)
{
    calls.push_back("items_do:" + s(str));
    return 0;
}
const krt::TypeDecl kItemsDecl{
    .id = kItems,
    .tag = "titems",
    .kind = ANY_LIST,
    .capacity = 4,
    .element = {KRTinfo_titem_reflection_init, KRTinfo_init_titem, sizeof(item_t), item_name},
    .ops = {.create = items_create,
            .private_ = items_private,
            .container_gc = items_gc,
            .container_prepare = items_prepare,
            .elements_clear = items_elements_clear,
            .clear = items_clear,
            .filter_init = items_filter_init,
            .filter_is_filtered_object = items_is_filtered,
            .container_do = items_do}};
} // namespace fx
KRT_DEFINE_TYPE(titems, fx::kItemsDecl);
namespace fx {

/* ---- cells: an ARRAY of records without attributes ---- */
const krt::TypeDecl kCellDecl{.id = kCell, .tag = "tcell", .kind = OBJECT, .init_active = false};
} // namespace fx
KRT_DEFINE_TYPE(tcell, fx::kCellDecl);
namespace fx {
char *cell_name(void *e)
{
    static char buf[16];
    snprintf(buf, sizeof buf, "cell %u", static_cast<unsigned>(krt_test::v(static_cast<cell_t *>(e)->v)));
    return buf;
}
const krt::TypeDecl kCellsDecl{
    .id = kCells,
    .tag = "tcells",
    .kind = ARRAY,
    .capacity = 3,
    .element = {KRTinfo_tcell_reflection_init, KRTinfo_init_tcell, sizeof(cell_t), cell_name}};
} // namespace fx
KRT_DEFINE_TYPE(tcells, fx::kCellsDecl);
namespace fx {

/* ---- sorted: a sorted list keyed by a number ---- */
constexpr krt::AttrDecl kSkeyAttrs[] = {{ATTR_UINT, 13, "k", 4}};
const krt::TypeDecl kSkeyDecl{.id = kSkey, .tag = "tskey", .kind = OBJECT, .attrs = kSkeyAttrs};
} // namespace fx
KRT_DEFINE_TYPE(tskey, fx::kSkeyDecl);
namespace fx {
skey_t g_skey_default;
void *skey_default()
{
    KRTinfo_init_tskey(&g_skey_default, nullptr);
    return &g_skey_default;
}
int skey_name_set(void *e, const char *name)
{
    char *end;
    unsigned long k = strtoul(name, &end, 10);
    if (!*name || *end)
        return -1;
    uint32_t v = static_cast<uint32_t>(k);
    memcpy(static_cast<char *>(e) + 13, &v, 4);
    return 0;
}
char *skey_name(void *e)
{
    static char buf[16];
    snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(krt_test::v(static_cast<skey_t *>(e)->k)));
    return buf;
}
int skey_compare(const void *a, const void *b, void *ref)
{
    if (!ref)
        return 0;
    uint32_t x = krt_test::v(static_cast<const skey_t *>(a)->k), y = krt_test::v(static_cast<const skey_t *>(b)->k);
    return x < y ? -1 : x > y;
}
int sorted_search(void *o, const char *name, void *)
{
    calls.push_back("search:" + s(name));
    return KRTobject_SORTED_LIST_search_element_idx(o, name);
}
int sorted_create(void *o, const char *name, void *, KRTinfo_err_t *)
{
    int idx = KRTobject_SORTED_LIST_insert_fast(o, name);
    if (idx < 0 || krt::slot_get(o, idx))
        return idx;
    void *e = calloc(1, sizeof(skey_t));
    KRTinfo_init_tskey(e, o);
    krt::slot_set(o, idx, e);
    return idx;
}
const krt::TypeDecl kSortedDecl{.id = kSorted,
                                .tag = "tsorted",
                                .kind = SORTED_LIST,
                                .capacity = 4,
                                .element = {KRTinfo_tskey_reflection_init, KRTinfo_init_tskey, sizeof(skey_t),
                                            skey_name, skey_name_set, skey_default},
                                .ops = {.compare = skey_compare, .search = sorted_search, .create = sorted_create}};
} // namespace fx
KRT_DEFINE_TYPE(tsorted, fx::kSortedDecl);
namespace fx {

/* ---- blob and the root ---- */
const krt::TypeDecl kBlobDecl{.id = kBlob, .tag = "tblob", .kind = OBJECT};
} // namespace fx
KRT_DEFINE_TYPE(tblob, fx::kBlobDecl);
namespace fx {
constexpr krt::MemberDecl kRootMembers[] = {
    {"items", offsetof(root_t, items), KRTinfo_titems_reflection_init, KRTinfo_init_titems, kItems},
    {"cells", offsetof(root_t, cells), KRTinfo_tcells_reflection_init, KRTinfo_init_tcells, kCells},
    {"sorted", offsetof(root_t, sorted), KRTinfo_tsorted_reflection_init, KRTinfo_init_tsorted, kSorted},
    {"blob", offsetof(root_t, blob), KRTinfo_tblob_reflection_init, KRTinfo_init_tblob, kBlob},
    {"info", offsetof(root_t, info), KRTinfo_titem_reflection_init, KRTinfo_init_titem, kItem},
};
const krt::TypeDecl kRootDecl{.id = kRoot, .tag = "troot", .kind = MAP, .members = kRootMembers};
} // namespace fx
KRT_DEFINE_TYPE(troot, fx::kRootDecl);
namespace fx {

void register_types()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ASSERT_EQ(KRTinfo_callbacks_init(), 0);
    const struct {
        uint32_t id;
        uint64_t size;
        KRTinfo_reflection_init_fn ref;
        KRTinfo_init_fn init;
        void *filter;
    } types[] = {
        {kRoot, sizeof(root_t), KRTinfo_troot_reflection_init, KRTinfo_init_troot, nullptr},
        {kItems, sizeof(items_t), KRTinfo_titems_reflection_init, KRTinfo_init_titems, &items_filter},
        {kItem, sizeof(item_t), KRTinfo_titem_reflection_init, KRTinfo_init_titem, nullptr},
        {kCells, sizeof(cells_t), KRTinfo_tcells_reflection_init, KRTinfo_init_tcells, nullptr},
        {kCell, sizeof(cell_t), KRTinfo_tcell_reflection_init, KRTinfo_init_tcell, nullptr},
        {kSorted, sizeof(sorted_t), KRTinfo_tsorted_reflection_init, KRTinfo_init_tsorted, nullptr},
        {kSkey, sizeof(skey_t), KRTinfo_tskey_reflection_init, KRTinfo_init_tskey, nullptr},
        {kBlob, sizeof(blob_t), KRTinfo_tblob_reflection_init, KRTinfo_init_tblob, nullptr},
    };
    for (const auto &t : types) {
        KRTinfo_type_entry_t e{t.id, t.size, t.ref, nullptr, t.init, nullptr, nullptr};
        ASSERT_EQ(KRTobject_type_register(&e, t.filter), 0);
    }
}

} // namespace fx

namespace {

using namespace fx;

/* The test types' descriptor tables go when the run ends, as KRTinfo_fini
 * does for the library's. */
class FreeDescriptors : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (uint32_t id = kRoot; id <= kBlob; ++id)
            KRTobject_reflection_clear(KRTobject_reflection_get(id));
    }
};
const auto *const kFreeDescriptors = ::testing::AddGlobalTestEnvironment(new FreeDescriptors);

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_types();
        r = static_cast<root_t *>(calloc(1, sizeof(root_t)));
        KRTinfo_init_troot(r, nullptr);
        KRTobject_err_init(&err);
        calls.clear();
        prepare_rc = 0;
    }
    void TearDown() override
    {
        KRTobject_clear(r);
        free(r);
    }
    item_t *add(const char *key)
    {
        int idx = KRTobject_element_create(&r->items, key, r, &err);
        EXPECT_GE(idx, 0);
        return idx < 0 ? nullptr : static_cast<item_t *>(krt::slot_get(&r->items, idx));
    }
    int show(std::vector<const char *> path, const char *query, std::string *text)
    {
        cJSON *out = nullptr;
        int rc = KRTobject_request_show(r, path.data(), path.size(), r, query, &out, &err);
        if (out) {
            char *t = cJSON_PrintUnformatted(out);
            *text = t;
            cJSON_free(t);
            cJSON_Delete(out);
        } else {
            text->clear();
        }
        return rc;
    }
    std::string errtext() const { return std::string(err.text, strnlen(err.text, sizeof err.text)); }

    root_t *r = nullptr;
    KRTinfo_err_t err;
};

TEST_F(Engine, ResolvesMembersElementsByNameOrSearchAndAnswersNotFound)
{
    item_t *a = add("gi 1/0/1");
    ASSERT_NE(a, nullptr);
    ASSERT_GE(KRTobject_element_create(&r->sorted, "7", r, &err), 0);
    void *o = nullptr;

    const char *p1[] = {"items", "gi 1/0/1"}; // a name with "/" is one segment
    ASSERT_EQ(KRTobject_path_resolve(r, p1, 2, r, &o, &err), 0);
    EXPECT_EQ(o, a);
    const char *p2[] = {"sorted", "7"};
    calls.clear();
    ASSERT_EQ(KRTobject_path_resolve(r, p2, 2, r, &o, &err), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"search:7"}); // the search slot, not the names
    const char *p3[] = {"blob"};
    ASSERT_EQ(KRTobject_path_resolve(r, p3, 1, r, &o, &err), 0);
    EXPECT_EQ(o, &r->blob);

    /* An inactive element is not found by name. */
    krt::hdr_set_active(a, false);
    EXPECT_EQ(KRTobject_path_resolve(r, p1, 2, r, &o, &err), -1);

    const struct {
        std::vector<const char *> path;
        const char *missing;
    } bad[] = {{{"nosuch"}, "nosuch"}, {{"items", "gi 1/0/9"}, "gi 1/0/9"}, {{"blob", "x"}, "x"},
               {{"sorted", "8"}, "8"}};
    for (const auto &c : bad) {
        KRTobject_err_init(&err);
        EXPECT_EQ(KRTobject_path_resolve(r, c.path.data(), c.path.size(), r, &o, &err), -1);
        EXPECT_EQ(errtext(), std::string("object ") + c.missing + " not found");
    }
}

TEST_F(Engine, ShowWithoutQueryPreparesWithAllAndAppliesNoFilter)
{
    add("a");
    add("b");
    std::string out;
    ASSERT_EQ(show({"items"}, nullptr, &out), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare:all", "gc:all"}));
    EXPECT_NE(out.find("\"name\":\"a\""), std::string::npos);
    EXPECT_NE(out.find("\"name\":\"b\""), std::string::npos);
}

TEST_F(Engine, QueryGoesToPrepareFilterAndGcAndOmitsExactlyTheFilteredElements)
{
    for (const char *k : {"a", "b", "c", "d"})
        add(k);
    std::string out;
    ASSERT_EQ(show({"items"}, "b d", &out), 0);
    /* Each operation sees the whole text, although prepare cut its copy. */
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare:b d", "filter_init:b d", "gc:b d"}));
    /* ... and each copy is its own: filter_init's did not overwrite the one
     * prepare cut up and may still point into. */
    EXPECT_EQ(prepare_text_later, "b");
    cJSON *j = cJSON_Parse(out.c_str());
    ASSERT_TRUE(cJSON_IsArray(j));
    std::vector<std::string> names;
    const cJSON *el;
    cJSON_ArrayForEach(el, j) names.push_back(cJSON_GetObjectItem(el, "name")->valuestring);
    cJSON_Delete(j);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "d"}));
    /* The record pointed at the request's text: it is switched off after. */
    EXPECT_EQ(krt_test::v(items_filter.active), 0);

    /* "all" as a query: the family's own filter decides (here: no filter). */
    calls.clear();
    ASSERT_EQ(show({"items"}, "all", &out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 4);
}

TEST_F(Engine, PrepareFailuresAndRejectedQueries)
{
    add("a");
    std::string out;
    prepare_rc = -1;
    EXPECT_EQ(show({"items"}, "x", &out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(errtext(), "bad query");
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare:x", "gc:x"})); // gc still releases

    /* Soft failure: what is there is shown, and the record says why. */
    prepare_rc = -2;
    KRTobject_err_init(&err);
    calls.clear();
    EXPECT_EQ(show({"items"}, nullptr, &out), -2);
    EXPECT_NE(out.find("\"a\""), std::string::npos);
    EXPECT_EQ(errtext(), "source down");

    prepare_rc = 0;
    KRTobject_err_init(&err);
    EXPECT_EQ(show({"items"}, "reject", &out), -1);
    EXPECT_EQ(errtext(), "invalid query 'reject'");
}

TEST_F(Engine, ContainerShapeIsTheSameForNoneOneAndMany)
{
    std::string out;
    ASSERT_EQ(show({}, nullptr, &out), 0);
    cJSON *j = cJSON_Parse(out.c_str());
    ASSERT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(j, "items")));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(j, "items")), 0);
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(j, "sorted")));
    cJSON_Delete(j);
    ASSERT_EQ(show({"items"}, nullptr, &out), 0);
    EXPECT_EQ(out, "[]");

    int have = 0;
    for (int n : {1, 3}) {
        while (have < n)
            add(std::to_string(have++).c_str());
        ASSERT_EQ(show({"items"}, nullptr, &out), 0);
        j = cJSON_Parse(out.c_str());
        ASSERT_TRUE(cJSON_IsArray(j));
        EXPECT_EQ(cJSON_GetArraySize(j), n);
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(cJSON_GetArrayItem(j, 0), "name")));
        cJSON_Delete(j);
    }
}

TEST_F(Engine, AttributesAreShownByTypeWithinTheirSize)
{
    item_t *it = add("k");
    ASSERT_NE(it, nullptr);
    it->i8 = -5;
    it->i16 = -300;
    it->i32 = INT32_MIN;
    it->i64 = INT64_MIN;
    it->u64 = UINT64_MAX;
    it->u32 = UINT32_MAX;
    it->u16 = 65535;
    it->u8 = 200;
    it->flag = 1;
    it->ratio = 0.25;
    it->mode = 1;
    memcpy(it->note, "12345678", 8); // fills its field: no terminator inside
    KRTconfig_iface_desc_t d;
    ASSERT_EQ(KRTconfig_iface_parse_desc("gigabitethernet 1/0/1", &d), 0);
    memcpy(it->desc, &d, sizeof d);
    network_ip_address_t ip;
    ASSERT_EQ(network_ip_parse_address("192.0.2.1", &ip), 0);
    memcpy(it->addr, &ip, sizeof ip);
    network_ip_prefix_t pfx;
    ASSERT_EQ(network_ip_parse_prefix("2001:db8::/32", &pfx), 0);
    memcpy(it->pfx, &pfx, sizeof pfx);
    network_mac_address_t mac;
    ASSERT_EQ(network_mac_address_parse("52:54:00:12:34:56", &mac), 0);
    memcpy(it->mac, &mac, sizeof mac);
    cJSON *j = KRTobject_json_create(it);
    ASSERT_NE(j, nullptr);
    char *t = cJSON_PrintUnformatted(j);
    std::string text = t;
    cJSON_free(t);
    cJSON_Delete(j);
    for (const char *want : {"\"i8\":-5", "\"i16\":-300", "\"i32\":-2147483648", "\"i64\":-9223372036854775808",
                             "\"u64\":18446744073709551615", "\"u32\":4294967295", "\"u16\":65535", "\"u8\":200",
                             "\"flag\":true", "\"ratio\":0.25", "\"mode\":\"on\"", "\"note\":\"12345678\"",
                             "\"key\":\"k\"", "\"desc\":\"gigabitethernet 1/0/1\"", "\"addr\":\"192.0.2.1\"",
                             "\"pfx\":\"2001:db8::/32\"", "\"mac\":\"52:54:00:12:34:56\""})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
    EXPECT_EQ(text.find("raw"), std::string::npos);

    /* Records without attributes carry their payload in hex; ARRAY elements
     * their slot. */
    r->blob.b[0] = 0xAB;
    r->cells.cell[2].v = 7;
    krt::hdr_set_active(&r->cells.cell[2], true);
    std::string out;
    ASSERT_EQ(show({"blob"}, nullptr, &out), 0);
    EXPECT_EQ(out, "{\"raw\":\"ab00000000\"}");
    ASSERT_EQ(show({"cells"}, nullptr, &out), 0);
    EXPECT_EQ(out, "[{\"name\":\"cell 7\",\"idx\":2,\"raw\":\"07000000\"}]");
}

/* The text writer skips runs of plain bytes eight at a time: every byte
 * that needs an escape is found at every place in a string, next to the
 * plain ones before and after it. */
TEST_F(Engine, TextEscapesEveryByteWhereverItStands)
{
    struct Case {
        const char *in, *out;
    } cases[] = {{"\"", "\\\""},         {"\\", "\\\\"},        {"\n", "\\n"},
                 {"\x01", "\\u0001"},     {"\x1f", "\\u001f"},     {"\x7f", "\x7f"},
                 {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x82\xac", "\xe2\x82\xac"}, {"\xff", "\\ufffd"},
                 {"\xc3", "\\ufffd"},      {" ", " "}};
    item_t *it = add("k");
    ASSERT_NE(it, nullptr);
    for (const Case &c : cases) {
        const size_t n = strlen(c.in);
        for (size_t pos = 0; pos + n <= sizeof it->key; ++pos) {
            std::string in = std::string(pos, 'a') + c.in;
            in.resize(sizeof it->key, 'b'); // the whole field: no terminator inside
            memcpy(it->key, in.data(), sizeof it->key);
            const std::string want =
                "\"key\":\"" + std::string(pos, 'a') + c.out + std::string(sizeof it->key - pos - n, 'b') + "\"";
            const char *path[] = {"items"};
            char *text = nullptr;
            size_t len = 0;
            ASSERT_EQ(KRTobject_request_show_text(r, path, 1, r, nullptr, 0, &text, &len, &err), 0);
            ASSERT_NE(text, nullptr);
            const std::string out(text, len);
            free(text);
            EXPECT_NE(out.find(want), std::string::npos) << "at " << pos << ": " << want << " in " << out;
        }
    }
}

TEST_F(Engine, JsonRoundTripRebuildsTheTreeThroughCreateAndPrivate)
{
    item_t *a = add("alpha");
    a->i64 = -1234567890123LL;
    a->u64 = 9007199254740993ULL - 1; // exact as a double
    a->mode = 1;
    a->ratio = -2.5;
    memcpy(a->note, "abcdefgh", 8);
    KRTconfig_iface_desc_t d;
    ASSERT_EQ(KRTconfig_iface_parse_desc("gigabitethernet 1/0/7", &d), 0);
    memcpy(a->desc, &d, sizeof d);
    network_ip_address_t ip;
    ASSERT_EQ(network_ip_parse_address("fe80::1", &ip), 0);
    memcpy(a->addr, &ip, sizeof ip);
    add("beta")->u16 = 9;
    ASSERT_GE(KRTobject_element_create(&r->sorted, "42", r, &err), 0);
    ASSERT_GE(KRTobject_element_create(&r->sorted, "3", r, &err), 0);
    r->cells.cell[1].v = 5;
    krt::hdr_set_active(&r->cells.cell[1], true);
    r->blob.b[4] = 9;
    r->info.u8 = 17;

    cJSON *doc = cJSON_CreateObject();
    ASSERT_EQ(KRTobject_json_fill_full(r, nullptr, 0, doc, 0), 0);
    char *t1 = cJSON_Print(doc);
    cJSON_Delete(doc);

    root_t *b = static_cast<root_t *>(calloc(1, sizeof(root_t)));
    KRTinfo_init_troot(b, nullptr);
    cJSON *parsed = cJSON_Parse(t1);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(KRTobject_json_parse(b, parsed, b), 0);
    cJSON_Delete(parsed);
    doc = cJSON_CreateObject();
    ASSERT_EQ(KRTobject_json_fill_full(b, nullptr, 0, doc, 0), 0);
    char *t2 = cJSON_Print(doc);
    cJSON_Delete(doc);
    EXPECT_STREQ(t1, t2);
    item_t *a2 = static_cast<item_t *>(krt::slot_get(&b->items, 0));
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(memcmp(a2->key, a->key, sizeof a->key), 0);
    EXPECT_EQ(memcmp(&a2->key, &a->key, offsetof(item_t, hidden) - offsetof(item_t, key)), 0);
    EXPECT_EQ(krt_test::v(b->sorted.hdr.type), kSorted);
    cJSON_free(t1);
    cJSON_free(t2);
    KRTobject_clear(b);
    free(b);
}

TEST_F(Engine, SixtyFourBitValuesSurviveTheBackupTextExactly)
{
    /* The backup document goes through cJSON_Print and cJSON_Parse, which
     * reads every number as a double: beyond 2^53 a number would come back
     * rounded (or, for the limits, not at all). */
    const struct {
        int64_t i64;
        uint64_t u64;
    } cases[] = {{INT64_MAX, UINT64_MAX}, {INT64_MIN, (1ULL << 53) + 1}, {-(1LL << 53) - 1, 1ULL << 63}};
    for (const auto &c : cases) {
        r->info.i64 = c.i64;
        r->info.u64 = c.u64;
        cJSON *doc = cJSON_CreateObject();
        ASSERT_EQ(KRTobject_json_fill_full(&r->info, nullptr, 0, doc, 0), 0);
        char *text = cJSON_Print(doc);
        cJSON_Delete(doc);
        r->info.i64 = 0;
        r->info.u64 = 0;
        cJSON *back = cJSON_Parse(text);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(KRTobject_json_parse(&r->info, back, r), 0) << text;
        EXPECT_EQ(krt_test::v(r->info.i64), c.i64) << text;
        EXPECT_EQ(krt_test::v(r->info.u64), c.u64) << text;
        cJSON_Delete(back);
        cJSON_free(text);
    }
    /* What show prints stays a number. */
    r->info.u64 = UINT64_MAX;
    std::string out;
    ASSERT_EQ(show({"info"}, nullptr, &out), 0);
    EXPECT_NE(out.find("\"u64\":18446744073709551615"), std::string::npos) << out;
}

TEST_F(Engine, JsonParseRejectsBadValuesAndWrongShapes)
{
    const char *cases[] = {
        R"({"info":{"u8":256}})",          R"({"info":{"i8":-129}})",     R"({"info":{"u32":-1}})",
        R"({"info":{"mode":"sideways"}})", R"({"info":{"flag":"yes"}})",  R"({"info":{"i32":1.5}})",
        R"({"items":{}})",                 R"({"items":[{"u8":1}]})",     R"({"cells":[{"idx":3}]})",
        R"({"blob":{"raw":"ab"}})",        R"({"info":{"u64":"12x"}})",
    };
    for (const char *c : cases) {
        cJSON *j = cJSON_Parse(c);
        ASSERT_NE(j, nullptr) << c;
        EXPECT_EQ(KRTobject_json_parse(r, j, r), -1) << c;
        cJSON_Delete(j);
    }
    cJSON *full = cJSON_Parse(R"({"items":[{"name":"1"},{"name":"2"},{"name":"3"},{"name":"4"},{"name":"5"}]})");
    EXPECT_EQ(KRTobject_json_parse(r, full, r), -1); // a full container: the create fails
    cJSON_Delete(full);
    cJSON *big = cJSON_Parse(R"({"info":{"key":"a text much longer than sixteen"}})");
    EXPECT_EQ(KRTobject_json_parse(r, big, r), 0);
    EXPECT_EQ(std::string(r->info.key, 16), "a text much long"); // bounded by the field
    EXPECT_EQ(krt_test::v(r->info.i8), 0);                      // the byte after it untouched
    cJSON_Delete(big);
    cJSON *doc = cJSON_CreateObject();
    EXPECT_EQ(KRTobject_json_fill_full(r, &r->blob, 0, doc, 0), -1); // a reference of another type
    cJSON_Delete(doc);
}

TEST_F(Engine, SortedListsKeepKeyOrderAndNeverInsertAtADefaultKey)
{
    for (const char *k : {"30", "10", "20", "10"})
        ASSERT_GE(KRTobject_element_create(&r->sorted, k, r, &err), 0) << k;
    std::vector<uint32_t> keys;
    for (int i = 0; i < 4; ++i)
        if (auto *e = static_cast<skey_t *>(krt::slot_get(&r->sorted, i)))
            keys.push_back(krt_test::v(e->k));
    EXPECT_EQ(keys, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(KRTobject_SORTED_LIST_search_element_idx(&r->sorted, "20"), 1);
    EXPECT_EQ(KRTobject_SORTED_LIST_search_element_idx(&r->sorted, "25"), -1);
    /* A key name_set refuses: -1, and nothing moves. */
    EXPECT_EQ(KRTobject_SORTED_LIST_insert_fast(&r->sorted, "x"), -1);
    EXPECT_EQ(KRTobject_SORTED_LIST_search_element_idx(&r->sorted, "x"), -1);
    EXPECT_NE(krt::slot_get(&r->sorted, 0), nullptr);
    EXPECT_EQ(krt::slot_get(&r->sorted, 3), nullptr);
    ASSERT_EQ(KRTobject_element_create(&r->sorted, "5", r, &err), 0);
    EXPECT_EQ(KRTobject_SORTED_LIST_insert_fast(&r->sorted, "1"), -1); // full
    EXPECT_EQ(KRTobject_SORTED_LIST_insert_fast(&r->sorted, "30"), 3); // an equal key is found
}

TEST_F(Engine, ByteOrderConvertsACopyAndTwiceRestoresIt)
{
    item_t *a = add("a");
    a->i32 = 0x01020304;
    a->u16 = 0x0102;
    a->u64 = 0x0102030405060708ULL;
    a->hidden = 0x0A0B0C0D;
    KRTconfig_iface_desc_t d;
    ASSERT_EQ(KRTconfig_iface_parse_desc("gigabitethernet 1/0/300", &d), 0); // a two-byte port
    memcpy(a->desc, &d, sizeof d);
    network_ip_address_t ip;
    ASSERT_EQ(network_ip_parse_address("192.0.2.9", &ip), 0);
    memcpy(a->addr, &ip, sizeof ip);
    r->info.i16 = 0x0102;
    std::vector<unsigned char> live(reinterpret_cast<unsigned char *>(a),
                                    reinterpret_cast<unsigned char *>(a) + sizeof *a);

    EXPECT_EQ(KRTobject_convert_byteorder(r, KRTINFO_BYTEORDER_NATIVE), 0);
    EXPECT_EQ(krt_test::v(r->info.i16), 0x0102);

    auto *copy = static_cast<root_t *>(KRTobject_byteorder_copy(r, 4321));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(a, live.data(), live.size()), 0); // the live tree is untouched
    auto *ca = static_cast<item_t *>(krt::slot_get(&copy->items, 0));
    ASSERT_NE(ca, a); // the element was copied, and its parent is the copy's container
    EXPECT_EQ(krt::hdr_parent(ca), &copy->items);
    EXPECT_EQ(krt::hdr_parent(&copy->items), copy);
    EXPECT_EQ(krt_test::v(ca->i32), 0x04030201);
    EXPECT_EQ(krt_test::v(ca->u16), 0x0201);
    EXPECT_EQ(krt_test::v(ca->u64), 0x0807060504030201ULL);
    EXPECT_EQ(krt_test::v(ca->hidden), 0x0D0C0B0Au); // through the type's own callback
    EXPECT_EQ(krt_test::v(copy->info.i16), 0x0201);
    EXPECT_EQ(memcmp(ca->key, "a", 2), 0);          // texts have no byte order
    EXPECT_EQ(krt_test::v(ca->hdr.type), kItem);     // headers are never converted
    KRTconfig_iface_desc_t_bswap(&d); // the platform's own swap of the descriptor and address
    EXPECT_EQ(memcmp(ca->desc, &d, sizeof d), 0);
    network_ip_address_t_bswap(&ip);
    EXPECT_EQ(memcmp(ca->addr, &ip, sizeof ip), 0);

    ASSERT_EQ(KRTobject_convert_byteorder(copy, 4321), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(ca) + 13, live.data() + 13, sizeof *a - 13), 0);
    EXPECT_EQ(memcmp(&copy->info, &r->info, 5), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(&copy->info) + 13, reinterpret_cast<char *>(&r->info) + 13,
                     sizeof(item_t) - 13),
              0);
    KRTobject_copy_free(copy);
}

TEST_F(Engine, ActionsGoToTheSlotOfTheTargetsKindWithCheckedIndexes)
{
    add("a");
    const char *item[] = {"items", "a"}, *items[] = {"items"}, *none[] = {"blob"};
    EXPECT_EQ(KRTobject_request_do(r, item, 2, r, "reset", &err), 0);
    EXPECT_EQ(KRTobject_request_do(r, items, 1, r, "flush", &err), 0);
    EXPECT_EQ(KRTobject_request_elements_clear(r, items, 1, r, "a b", &err), 0);
    /* The path went through items: prepared to find "a", released at the end. */
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare:all", "item_do:reset", "gc:all", "items_do:flush",
                                                "elements_clear:a b:err"}));
    calls.clear();
    /* No operation: a failure with a text, never a call through NULL. */
    EXPECT_EQ(KRTobject_request_do(r, none, 1, r, "x", &err), -1);
    EXPECT_EQ(KRTobject_request_do(r, nullptr, 0, r, "x", &err), -1); // the root MAP has no do
    EXPECT_EQ(KRTobject_request_elements_clear(r, none, 1, r, "x", &err), -1);
    EXPECT_FALSE(errtext().empty());

    for (long idx : {-1L, 4L, 100000L})
        EXPECT_EQ(KRTobject_request_clear(r, items, 1, r, idx, &err), -1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &c) { return c.rfind("clear:", 0) == 0; }),
              0);
    EXPECT_EQ(KRTobject_request_clear(r, items, 1, r, 0, &err), 0);
    EXPECT_EQ(krt::slot_get(&r->items, 0), nullptr);
}

TEST_F(Engine, CreateStoresTheKeyAndReportsAFullContainer)
{
    for (int i = 0; i < 4; ++i)
        add(("k" + std::to_string(i)).c_str());
    EXPECT_EQ(std::string(static_cast<item_t *>(krt::slot_get(&r->items, 2))->key), "k2");
    EXPECT_EQ(KRTobject_element_create(&r->items, "k4", r, &err), -1);
    EXPECT_EQ(errtext(), "reached the limit of items");
    EXPECT_EQ(KRTobject_element_create(&r->blob, "x", r, &err), -1); // not a container
}

TEST(EngineRegistry, RejectsIdsInsideTheCatalogueAndDuplicates)
{
    register_types();
    KRTinfo_type_entry_t e{5, 100, KRTinfo_tblob_reflection_init, nullptr, KRTinfo_init_tblob, nullptr, nullptr};
    EXPECT_EQ(KRTobject_type_register(&e, nullptr), -1);
    e.id = kBlob;
    EXPECT_EQ(KRTobject_type_register(&e, nullptr), -1);
    e.id = 5000;
    e.size = 3;
    EXPECT_EQ(KRTobject_type_register(&e, nullptr), -1);
    EXPECT_EQ(KRTobject_type_size_get(kItem), sizeof(item_t));
    EXPECT_EQ(KRTobject_type_filter_get(kItems), &items_filter);
}

} // namespace
