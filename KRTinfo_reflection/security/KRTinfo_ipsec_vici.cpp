/*
 * The vici walkers of the IPsec family: list-conn and list-sa event
 * messages into connection and IKE SA records, and the value tables.
 *
 * Every value is read within its length (vici values are not terminated)
 * through a terminated copy of at most 255 bytes. The handlers run on the
 * vici reader thread of their exchange; the pending encryption name and key
 * size live in that thread, so two exchanges never share them.
 */
#include "security/KRTinfo_ipsec.h"

#include "KRTinfo_object.h"
#include "KRTinfo_packed.h"
#include "lh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Turns the daemon's list-conn and list-sa events into packed records hung on the caller's list.
// An event handler hands each top-level section to a section walker, which claims a list slot,
// allocates a zeroed record and runs a nested vici parse whose callbacks receive that record as
// their user pointer. Deeper sections claim entries in the record's fixed arrays in the same way.
// Keys are matched by name, and their texts become numeric codes through the value tables.
// Encryption is the exception: name and key size arrive as separate keys, so they wait in
// thread-local state until they can be coded together.
constexpr size_t kValueMax = 256;

/* A vici value as a terminated text (cut at 255 bytes). */
struct Value {
    char s[kValueMax];
    Value(const void *v, int len) noexcept
    {
        // A null pointer or a length of zero or less gives the empty text. A 300-byte value is cut
        // to 255 bytes, which leaves room for the terminator.
        size_t n = (v && len > 0) ? static_cast<size_t>(len) : 0;
        if (n > kValueMax - 1)
            n = kValueMax - 1;
        if (n)
            memcpy(s, v, n);
        // Clears the whole tail, at least one byte because n is at most 255, so the text is
        // terminated and no uninitialised bytes remain in the buffer.
        memset(s + n, 0, kValueMax - n);
    }
};

/* A section name as a terminated copy: libvici hands out its parse buffer,
 * which the next nested parse overwrites. */
struct Name {
    char s[kValueMax];
    explicit Name(const char *n) noexcept { krt::str_store(s, sizeof s, n ? n : ""); }
};

/* Pending encryption of the IKE SA and of the child SA being walked. */
struct PendingEncr {
    char name[kValueMax];
    uint32_t keysize;
    void reset() noexcept
    {
        name[0] = '\0';
        keysize = 0;
    }
};
// Two separate states are needed because the child SAs are walked inside the parse of their IKE
// SA, on the same thread. With a single one, a child's algorithm could overwrite the SA's while
// that is still waiting for its key size.
thread_local PendingEncr t_ike_encr;
thread_local PendingEncr t_child_encr;

/* Decimal and hexadecimal numbers as whole 64-bit values; a text that is
 * no number gives 0. */
uint64_t num64(const char *s, int base) noexcept
{
    // strtoull reports overflow only through errno and does not clear it on success, so a stale
    // ERANGE from an earlier call would turn a good number into 0.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base);
    // No digits or a value beyond 64 bits gives 0. Text after the digits is not rejected: "12x" in
    // base 10 gives 12.
    if (end == s || errno == ERANGE)
        return 0;
    return v;
}
uint64_t dec64(const char *s) noexcept
{
    return num64(s, 10);
}
uint64_t hex64(const char *s) noexcept
{
    return num64(s, 16);
}

struct TextCode {
    const char *text;
    uint32_t code;
};

// Exact, case-sensitive match. On a miss `out` is left untouched, which parse_coded relies on when
// it is asked to keep the caller's value.
bool lookup(const TextCode *t, size_t n, const char *text, uint32_t &out) noexcept
{
    for (size_t i = 0; i < n; ++i)
        if (strcmp(t[i].text, text) == 0) {
            out = t[i].code;
            return true;
        }
    return false;
}

/* A value table's parser: the code of `text` into *out; an unknown text
 * is traced ("parsing <what> failed") and gives 0 (`keep_unknown`: leaves
 * *out). Checked and traced as func's. */
template <size_t N>
int parse_coded(const char *func, uint32_t *out, const char *text, const TextCode (&table)[N], const char *what,
                bool keep_unknown = false) noexcept
{
    KRT_ARG_CHECK(func, out, -1);
    KRT_ARG_CHECK(func, text, -1);
    // An unknown text is still a success for the caller: the result stays 0, so a name missing
    // from the table does not abort the parse of the whole message.
    if (!lookup(table, N, text, *out)) {
        if (!keep_unknown)
            *out = 0;
        krt::trace(krt::Trace::Debug, func, "parsing %s failed %s", what, text);
    }
    return 0;
}

constexpr TextCode kStates[] = {{"CONNECTING", 1}, {"ESTABLISHED", 2}, {"INSTALLED", 3}, {"REKEYED", 4}};
constexpr TextCode kModes[] = {{"TUNNEL", 1}, {"TRANSPORT", 2}, {"BEET", 3}};
constexpr TextCode kTasks[] = {{"IKE_VENDOR", 1},   {"IKE_INIT", 2},          {"IKE_NATD", 3},
                               {"IKE_CERT_PRE", 4}, {"IKE_AUTH", 5},          {"IKE_CERT_POST", 6},
                               {"IKE_CONFIG", 7},   {"IKE_AUTH_LIFETIME", 8}, {"CHILD_CREATE", 9},
                               {"IKE_MOBIKE", 10}};
constexpr TextCode kDhGroups[] = {
    {"MODP_768", 1},       {"MODP_1024", 2},      {"MODP_1536", 3},      {"MODP_2048", 4},
    {"MODP_3072", 5},      {"MODP_4096", 6},      {"MODP_6144", 7},      {"MODP_8192", 8},
    {"MODP_1024_160", 9},  {"MODP_2048_224", 10}, {"MODP_2048_256", 11}, {"ECP_192", 12},
    {"ECP_224", 13},       {"ECP_256", 14},       {"ECP_384", 15},       {"ECP_521", 16},
    {"ECP_224_BP", 17},    {"ECP_256_BP", 18},    {"ECP_384_BP", 19},    {"ECP_512_BP", 20},
    {"CURVE_25519", 21}};
// Codes 4 and 5 have no row. KRTinfo_ipsec_parse_authen_alg adds two results from outside the
// table: 0 for an empty text and 9 for a name not listed here.
constexpr TextCode kIntegAlgs[] = {{"HMAC_MD5_96", 1},       {"HMAC_MD5_128", 2},      {"HMAC_SHA1_96", 3},
                                   {"HMAC_SHA2_256_128", 6}, {"HMAC_SHA2_384_192", 7}, {"HMAC_SHA2_512_256", 8}};

/* Encryption by name: codes for 128, 192, 256 bits and any other size. */
struct EncrRow {
    const char *name;
    uint32_t k128, k192, k256, other;
};
// Columns follow the order of EncrRow, so AES_CBC with 256 bits gives 7 and with an unlisted size
// gives 36. 3DES_CBC, DES_CBC and NULL repeat one code, which makes their result independent of
// the key size.
constexpr EncrRow kEncr[] = {{"3DES_CBC", 1, 1, 1, 1},     {"DES_CBC", 0, 0, 0, 0},
                             {"BLOWFISH_CBC", 2, 3, 4, 36}, {"AES_CBC", 5, 6, 7, 36},
                             {"AES_CTR", 8, 9, 10, 36},     {"CAMELLIA_CBC", 32, 33, 34, 36},
                             {"NULL", 35, 35, 35, 35}};

// Callbacks get their context as void *, and nothing checks the cast. The user pointer given to a
// parse must therefore be of the type that its callbacks name here.
template <class T> T *as(void *p) noexcept
{
    return static_cast<T *>(p);
}

// The table is fetched again for each call, so replacing an entry in it takes effect in the
// walkers at once.
krt::ViciCalls &vc() noexcept
{
    return krt::vici_calls();
}

/* The list record's next slot, or -1 past the limit (the count stays). */
long list_take(KRTinfo_ipsec_info_t *info, uint32_t limit) noexcept
{
    // The limit must not exceed the number of pointers the caller allocated, since it is the only
    // bound on the index. With a limit of 500 the last slot handed out is 499, and the next call
    // gives -1.
    const uint32_t n = info->count;
    if (n >= limit)
        return -1;
    info->count = n + 1;
    return n;
}

void entry_use(void *hdr) noexcept
{
    krt::hdr_set_active(hdr, true);
}

/* The first entry of a fixed array that is not in use; NULL when all are. */
template <class E, size_t N> E *first_free(E (&entries)[N]) noexcept
{
    for (auto &e : entries)
        if (!krt::hdr_active(&e.hdr))
            return &e;
    return nullptr;
}

/* The first free entry of `entries`, now in use; NULL (traced as func's
 * `full`) when every entry is taken. */
template <class E, size_t N> E *use_free_entry(const char *func, E (&entries)[N], const char *full) noexcept
{
    E *e = first_free(entries);
    if (!e) {
        krt::trace(krt::Trace::Debug, func, "%s", full);
        return nullptr;
    }
    // Marked before the caller fills it, so the entry stays in use even if parsing its contents
    // fails later.
    entry_use(&e->hdr);
    return e;
}

/* One vici parse of `msg` into `user`; a failure is traced as func's
 * `failed`. */
int parse_traced(const char *func, vici_res_t *msg, vici_parse_section_cb_t section, vici_parse_value_cb_t kv,
                 vici_parse_value_cb_t li, void *user, const char *failed) noexcept
{
    // The result is passed on unchanged; the trace is only a side effect. Callers return it from
    // their own callback, so a failure deep in a message travels up to the event handler.
    const int r = vc().parse_cb(msg, section, kv, li, user);
    if (r != 0)
        krt::trace(krt::Trace::Debug, func, "%s", failed);
    return r;
}

/* One section of a list-conn or list-sa event: a new record R of type
 * `type` in the list's next slot (none past `limit`: traced, 0), named
 * after the section; `walk(record, section name)` fills it and gives the
 * parse's result (a failure traced as `walk_failed`). The record stays in
 * the list either way. Checked, logged and traced as func's; `rec_text`
 * names the record in the allocation failure's line. */
template <class R, class Walk>
int take_section(const char *func, void *info_, char *name, uint32_t limit, uint32_t type, const char *rec_text,
                 const char *walk_failed, Walk &&walk) noexcept
{
    KRT_ARG_CHECK(func, info_, -1);
    KRT_ARG_CHECK(func, name, -1);
    // Copied before anything else is parsed, since the walk needs the name after libvici may have
    // reused its buffer.
    const Name sect(name);
    auto *info = as<KRTinfo_ipsec_info_t>(info_);
    const long n = list_take(info, limit);
    if (n < 0) {
        // A full list is reported as success, so the event is not treated as failed; the sections
        // beyond the limit simply get no record.
        krt::trace(krt::Trace::Debug, func, "exceeded the count of the ipsecs list\n");
        return 0;
    }
    // Zeroed memory is required, not just convenient: free array entries and free traffic selector
    // slots are recognised by their zero contents, and keys the daemon does not send must read as
    // 0 or empty.
    auto *rec = static_cast<R *>(calloc(1, sizeof(R)));
    if (!rec) {
        krt::log_ptr_null(func, __LINE__, rec_text);
        krt::trace(krt::Trace::Debug, func, "can't malloc memory");
        // The slot is already counted at this point, so it stays NULL below count. Readers of the
        // list have to skip such slots.
        return -1;
    }
    // Both record types begin with their header, so the record pointer also serves as the header
    // pointer. A new record type used with this template has to keep that layout and have a
    // 38-byte `name`.
    krt::hdr_write(rec, type, info);
    krt::hdr_set_active(rec, true);
    KRTinfo_ipsec_copy_vpn_name(rec->name, sect.s);
    const int r = walk(rec, sect.s);
    if (r != 0)
        krt::trace(krt::Trace::Debug, func, "%s", walk_failed);
    // Ownership passes to the list here, after the walk and whatever its result. Returning earlier
    // on a failed walk would leak the record, as the list would hold only a counted NULL.
    info->records[n] = rec;
    return r;
}

/* A list-conn or list-sa event: each section through `section`; a failure
 * is traced as func's `failed`. */
void list_event(const char *func, void *info, vici_res_t *msg, vici_parse_section_cb_t section,
                const char *failed) noexcept
{
    // The handler has no return value, so a missing list can only be logged. The parse result
    // likewise ends here, in the trace.
    if (info == nullptr) {
        krt::log_ptr_null(func, __LINE__, "info");
        return;
    }
    parse_traced(func, msg, section, nullptr, nullptr, info, failed);
}

} // namespace

/* ---- Names ------------------------------------------------------------------ */

KRT_EXPORT int KRTinfo_ipsec_form_l2tp_session_name(char *dst_name, const char *src_name) noexcept
{
    // The first character of src_name is dropped without being looked at, so the text must hold at
    // least one. KRTinfo_ipsec_copy_vpn_name calls this only for an underscore followed by
    // something else.
    KRT_ARG(src_name, -1);
    KRT_ARG(dst_name, -1);
    /* The base keeps at most 31 characters so that "(L2TP)" fits 38 bytes. */
    char base[32];
    krt::str_store(base, sizeof base, src_name + 1);
    // 31 characters, six for the suffix and the terminator make exactly 38 bytes, the size of the
    // records' name fields. For example, "_office" becomes "office(L2TP)".
    snprintf(dst_name, 38, "%s(L2TP)", base);
    return 0;
}

// A leading underscore marks a name to be rewritten with the L2TP suffix; other names are copied
// as they are. A lone "_" is kept, since removing the mark would leave nothing. dst_name must have
// room for 38 bytes, because neither path is told its real size.
KRT_EXPORT int KRTinfo_ipsec_copy_vpn_name(char *dst_name, const char *src_name) noexcept
{
    KRT_ARG(src_name, -1);
    KRT_ARG(dst_name, -1);
    if (src_name[0] == '_' && src_name[1] != '\0')
        return KRTinfo_ipsec_form_l2tp_session_name(dst_name, src_name);
    krt::str_store(dst_name, 38, src_name);
    return 0;
}

/* ---- Value tables --------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_ipsec_parse_ike_version(uint32_t *out, long n) noexcept
{
    // Versions other than 1 and 2 are stored as 0 and still return success.
    KRT_ARG(out, -1);
    *out = (n == 1 || n == 2) ? static_cast<uint32_t>(n) : 0;
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_state_ipsec(uint32_t *out, const char *text) noexcept
{
    return parse_coded(__func__, out, text, kStates, "state");
}

KRT_EXPORT int KRTinfo_ipsec_parse_mode_ipsec(uint32_t *out, const char *text) noexcept
{
    return parse_coded(__func__, out, text, kModes, "mode");
}

KRT_EXPORT int KRTinfo_ipsec_parse_task_active(uint32_t *out, const char *text) noexcept
{
    // The final true keeps the caller's value for an unknown task, unlike the other tables, so
    // callers must initialise *out themselves.
    return parse_coded(__func__, out, text, kTasks, "task active", true);
}

KRT_EXPORT int KRTinfo_ipsec_parse_dh_group(uint32_t *out, const char *text) noexcept
{
    return parse_coded(__func__, out, text, kDhGroups, "dh-group");
}

KRT_EXPORT int KRTinfo_ipsec_parse_authen_alg(uint32_t *out, const char *text) noexcept
{
    KRT_ARG(out, -1);
    KRT_ARG(text, -1);
    // An absent algorithm (0) is kept apart from an unrecognised one (9). This is why the shared
    // table parser, which gives 0 for both, is not used here.
    if (text[0] == '\0') {
        *out = 0;
    } else if (!lookup(kIntegAlgs, std::size(kIntegAlgs), text, *out)) {
        *out = 9;
        KRT_DBG("parsing integ-alg failed %s", text);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_encr_alg(uint32_t *out, const char *name, uint32_t keysize) noexcept
{
    KRT_ARG(out, -1);
    KRT_ARG(name, -1);
    // A size other than 128, 192 or 256, including 0 for a size that was not reported, selects the
    // last column. A name in no row gives 36 whatever the size.
    for (const EncrRow &r : kEncr)
        if (strcmp(r.name, name) == 0) {
            *out = keysize == 128 ? r.k128 : keysize == 192 ? r.k192 : keysize == 256 ? r.k256 : r.other;
            return 0;
        }
    *out = 36;
    KRT_DBG("parsing encr-alg failed %s", name);
    return 0;
}

// Both outputs are also inputs: the caller passes the values gathered so far, and a connection's
// auth rounds are merged one call at a time. A pre-shared key and XAuth combine to 5 in either
// order: 2 then XAuth gives 5, and 4 then a pre-shared key gives 5. EAP sets only *eap, and an
// unknown class changes nothing.
KRT_EXPORT int KRTinfo_ipsec_parse_auth_method(uint32_t *method, uint32_t *eap, const char *klass) noexcept
{
    KRT_ARG(method, -1);
    KRT_ARG(eap, -1);
    KRT_ARG(klass, -1);
    if (strcmp(klass, "public key") == 0)
        *method = 1;
    else if (strcmp(klass, "pre-shared key") == 0)
        *method = (*method == 4 || *method == 5) ? 5 : 2;
    else if (strcmp(klass, "XAuth") == 0)
        *method = *method == 2 ? 5 : 4;
    else if (strcmp(klass, "EAP") == 0)
        *eap = 3;
    return 0;
}

/* ---- list-conn --------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_ipsec_parse_key_value_children_subsection(void *entry, vici_res_t *msg, char *name,
                                                                 void *value, int len) noexcept
{
    (void)msg;
    KRT_ARG(entry, -1);
    KRT_ARG(name, -1);
    if (strcmp(name, "mode") == 0) {
        const Value v(value, len);
        uint32_t mode = 0;
        KRTinfo_ipsec_parse_mode_ipsec(&mode, v.s);
        // The records are packed, so fields can be misaligned: mode lies at offset 94 of its
        // entry, after a 13-byte header and 81 bytes of name. Numeric fields are therefore written
        // through packed_put and not assigned directly.
        krt::packed_put(&as<ipsec_child_entry_t>(entry)->mode, mode);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_children_section(void *rec, vici_res_t *msg, char *name) noexcept
{
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    // Taken before the nested parse below, which may overwrite the name buffer.
    const Name child(name);
    ipsec_child_entry_t *e =
        use_free_entry(__func__, as<ipsec_t>(rec)->children, "exceeded the count of the children subsection\n");
    // A ninth child is dropped with a trace, and 0 keeps the connection's parse from failing
    // because of it.
    if (!e)
        return 0;
    krt::str_store(e->name, sizeof e->name, child.s);
    return vc().parse_cb(msg, nullptr, KRTinfo_ipsec_parse_key_value_children_subsection, nullptr, e);
}

KRT_EXPORT int KRTinfo_ipsec_parse_auth_subsection(void *rec, vici_res_t *msg, char *name, void *value,
                                                   int len) noexcept
{
    (void)msg;
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    auto *conn = as<ipsec_t>(rec);
    const Value v(value, len);
    if (strcmp(name, "class") == 0) {
        // Read, merge and write back, because the record has a single method and EAP field for all
        // its auth sections. Overwriting would lose the first round of a pre-shared key plus XAuth
        // connection.
        uint32_t method = krt::packed_get<uint32_t>(&conn->auth_method);
        uint32_t eap = krt::packed_get<uint32_t>(&conn->eap);
        KRTinfo_ipsec_parse_auth_method(&method, &eap, v.s);
        krt::packed_put(&conn->auth_method, method);
        krt::packed_put(&conn->eap, eap);
    } else if (strcmp(name, "xauth_id") == 0 && v.s[0] != '\0') {
        // An empty id does not erase one stored by an earlier section; among non-empty ids the
        // last one wins.
        krt::str_store(conn->xauth_id, sizeof conn->xauth_id, v.s);
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_internal_sections(void *rec, vici_res_t *msg, char *name) noexcept
{
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    auto *conn = as<ipsec_t>(rec);
    // Any section not named "children" is read as an auth section. That does no harm to unrelated
    // sections as long as they carry no "class" or "xauth_id" key.
    if (strcmp(name, "children") == 0) {
        entry_use(&conn->children_hdr);
        return parse_traced(__func__, msg, KRTinfo_ipsec_parse_children_section, nullptr, nullptr, rec,
                            "parsing children subsection failed\n");
    }
    return parse_traced(__func__, msg, nullptr, KRTinfo_ipsec_parse_auth_subsection, nullptr, rec,
                        "parsing list items failed\n");
}

namespace
{

/* "%any" or a leading part of it (the empty text included). */
bool is_any_prefix(const char *s) noexcept
{
    return strncmp(s, "%any", strlen(s)) == 0 && strlen(s) <= 4;
}

size_t dots(const char *s) noexcept
{
    size_t n = 0;
    for (; *s; ++s)
        n += *s == '.';
    return n;
}

/* One address item into the first free entry; -1 when it does not parse. */
int addr_item(ipsec_addr_entry_t (&entries)[8], const char *text, uint8_t *any, const char *func,
              const char *full_text) noexcept
{
    // The free entry is looked up before the text is examined, so once all eight are taken each
    // further item is traced and skipped, wildcards included.
    ipsec_addr_entry_t *e = first_free(entries);
    if (!e) {
        krt::trace(krt::Trace::Debug, func, "%s", full_text);
        return 0;
    }
    // A wildcard takes no entry. It is recorded only where the caller passes a flag, which is the
    // case for remote addresses and not for local ones.
    if (is_any_prefix(text)) {
        if (any)
            *any = 1;
        return 0;
    }
    if (dots(text) < 3)
        return 0; /* only dotted IPv4 text is taken */
    network_ip_address_t a;
    // Parsed into a local copy first, so a failed parse leaves the record's entry zeroed and free.
    // The -1 then ends the parse of this connection, while the addresses already stored remain.
    network_ip_address_init(&a);
    if (network_ip_parse_address(text, &a) != 0) {
        krt::trace_plain(krt::Trace::Debug, "<%s>, %d: Can't parse ip-address", func, __LINE__);
        return -1;
    }
    /* An entry is in use only with an address that parsed. */
    memcpy(&e->addr, &a, sizeof a);
    entry_use(&e->hdr);
    return 0;
}

} // namespace

KRT_EXPORT int KRTinfo_ipsec_parse_list_items(void *rec, vici_res_t *msg, char *name, void *value,
                                              int len) noexcept
{
    (void)msg;
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    auto *conn = as<ipsec_t>(rec);
    const Value v(value, len);
    if (strcmp(name, "local_addrs") == 0)
        return addr_item(conn->local, v.s, nullptr, __func__, "exceeded the count of the valid local addresses\n");
    if (strcmp(name, "remote_addrs") == 0)
        return addr_item(conn->remote, v.s, &conn->remote_any, __func__,
                         "exceeded the count of the valid remote addresses\n");
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_section(void *info_, vici_res_t *msg, char *name) noexcept
{
    return take_section<ipsec_t>(
        __func__, info_, name, KRTINFO_IPSEC_CONNS_MAX, KRTinfo_type__ipsec, "new_ipsec", "parsing list-conn failed\n",
        [msg](ipsec_t *new_ipsec, const char *sect) {
            // The record carries a second header in front of its settings, which needs its own
            // active flag besides the one take_section sets.
            krt::hdr_set_active(&new_ipsec->inner, true);
            /* "IKEv2" -> 2; only a rest of exactly "1" or "2" is a version. */
            const char *ver = vc().find_str(msg, const_cast<char *>(""), const_cast<char *>("%s.version"), sect);
            // The parse below is given no key/value callback, so the version has to be fetched by
            // its path, "<section>.version". Text of another length, such as "IKEv1/2", leaves 0.
            uint32_t version = 0;
            if (ver && strlen(ver) == 5 && (ver[4] == '1' || ver[4] == '2'))
                KRTinfo_ipsec_parse_ike_version(&version, ver[4] - '0');
            krt::packed_put(&new_ipsec->version, version);
            return vc().parse_cb(msg, KRTinfo_ipsec_parse_internal_sections, nullptr, KRTinfo_ipsec_parse_list_items,
                                 new_ipsec);
        });
}

KRT_EXPORT void KRTinfo_ipsec_list_conn(void *info, char *name, vici_res_t *msg) noexcept
{
    (void)name;
    list_event(__func__, info, msg, KRTinfo_ipsec_parse_section, "parsing list-conn event failed\n");
}

/* ---- list-sa --------------------------------------------------------------------------- */

KRT_EXPORT int KRTinfo_ipsec_parse_list_items_child_sa(void *entry, vici_res_t *msg, char *name, void *value,
                                                       int len) noexcept
{
    (void)msg;
    KRT_ARG(entry, -1);
    KRT_ARG(name, -1);
    auto *c = as<ipsec_child_sa_t>(entry);
    network_ip_prefix_t *ts = nullptr;
    if (strcmp(name, "local-ts") == 0)
        ts = c->local_ts;
    else if (strcmp(name, "remote-ts") == 0)
        ts = c->remote_ts;
    else
        return 0;
    // Selectors have no header with an in-use flag; a slot is free while its address version is
    // not valid. 32 means that no free slot was found.
    size_t slot = 32;
    for (size_t i = 0; i < 32; ++i) {
        network_ip_prefix_t p;
        // Copied out of the packed record before its fields are read, since the array need not be
        // aligned for the prefix type.
        memcpy(&p, &ts[i], sizeof p);
        if (!network_ip_version_is_valid(p.address.version)) {
            slot = i;
            break;
        }
    }
    if (slot == 32) {
        KRT_DBG("exceeded the size of the ts list\n");
        return 0;
    }
    Value v(value, len);
    // An empty value leaves the slot free for the next selector.
    if (v.s[0] == '\0')
        return 0;
    if (char *br = strchr(v.s, '['))
        *br = '\0';
    network_ip_prefix_t p;
    network_ip_prefix_init(&p);
    // Unlike a bad connection address, a selector that does not parse returns 0, so the child's
    // remaining values are still read. The slot stays free because only a parsed prefix is copied
    // into it.
    if (network_ip_parse_prefix_route(v.s, &p) != 0) {
        KRT_DBG("network_ip_parse_address failed");
        return 0;
    }
    memcpy(&ts[slot], &p, sizeof p);
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_key_value_child_sas_subsection(void *entry, vici_res_t *msg, char *name,
                                                                  void *value, int len) noexcept
{
    (void)msg;
    KRT_ARG(entry, -1);
    KRT_ARG(name, -1);
    auto *c = as<ipsec_child_sa_t>(entry);
    const Value v(value, len);
    uint32_t code = 0;
    struct U64Key {
        const char *key;
        size_t offset;
        bool hex;
    };
    // Fields listed here must be uint64_t, as the loop below writes a 64-bit value at the given
    // offset. The flag picks the base: SPIs are read as hexadecimal, so "10" is 16 there, while
    // counters and times are decimal.
    static constexpr U64Key kU64[] = {{"bytes-in", offsetof(ipsec_child_sa_t, bytes_in), false},
                                      {"packets-in", offsetof(ipsec_child_sa_t, packets_in), false},
                                      {"bytes-out", offsetof(ipsec_child_sa_t, bytes_out), false},
                                      {"packets-out", offsetof(ipsec_child_sa_t, packets_out), false},
                                      {"rekey-time", offsetof(ipsec_child_sa_t, rekey_time), false},
                                      {"life-time", offsetof(ipsec_child_sa_t, life_time), false},
                                      {"install-time", offsetof(ipsec_child_sa_t, install_time), false},
                                      {"spi-in", offsetof(ipsec_child_sa_t, spi_in), true},
                                      {"spi-out", offsetof(ipsec_child_sa_t, spi_out), true}};
    for (const U64Key &k : kU64)
        if (strcmp(name, k.key) == 0) {
            krt::packed_put(reinterpret_cast<char *>(c) + k.offset, k.hex ? hex64(v.s) : dec64(v.s));
            return 0;
        }
    if (strcmp(name, "protocol") == 0) {
        // AH is 1 and ESP is 2; another text gives 0 without a trace.
        code = strcmp(v.s, "AH") == 0 ? 1 : strcmp(v.s, "ESP") == 0 ? 2 : 0;
        krt::packed_put(&c->protocol, code);
    } else if (strcmp(name, "mode") == 0) {
        KRTinfo_ipsec_parse_mode_ipsec(&code, v.s);
        krt::packed_put(&c->mode, code);
    } else if (strcmp(name, "state") == 0) {
        KRTinfo_ipsec_parse_state_ipsec(&code, v.s);
        krt::packed_put(&c->state, code);
    } else if (strcmp(name, "integ-alg") == 0) {
        KRTinfo_ipsec_parse_authen_alg(&code, v.s);
        krt::packed_put(&c->integ_alg, code);
    } else if (strcmp(name, "encr-alg") == 0) {
        // Only remembered here. The code depends on the key size as well, so
        // KRTinfo_ipsec_parse_subsection_child_sas works it out once all keys of the child have
        // been seen.
        krt::str_store(t_child_encr.name, sizeof t_child_encr.name, v.s);
    } else if (strcmp(name, "encr-keysize") == 0) {
        t_child_encr.keysize = static_cast<uint32_t>(dec64(v.s));
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_subsection_child_sas(void *rec, vici_res_t *msg, char *name) noexcept
{
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    const Name child(name);
    ipsec_child_sa_t *c =
        use_free_entry(__func__, as<ipsec_sa_t>(rec)->child, "exceeded the count of the child-sas subsection\n");
    if (!c)
        return 0;
    KRTinfo_ipsec_copy_vpn_name(c->name, child.s);
    t_child_encr.reset(); /* a child never inherits another's key size */
    const int r = vc().parse_cb(msg, nullptr, KRTinfo_ipsec_parse_key_value_child_sas_subsection,
                                KRTinfo_ipsec_parse_list_items_child_sa, c);
    // The entry stays in use with the values read so far, but its encr_alg remains 0, as the
    // coding step below is skipped.
    if (r != 0) {
        KRT_DBG("parsing key/value failed\n");
        return r;
    }
    // Done after the parse, so the order of name and size does not matter and a missing size still
    // gives a code: 3DES_CBC alone is 1, AES_CBC alone is 36. A child that sent no algorithm
    // matches no row and also gets 36.
    uint32_t encr = 0;
    KRTinfo_ipsec_parse_encr_alg(&encr, t_child_encr.name, t_child_encr.keysize);
    krt::packed_put(&c->encr_alg, encr);
    t_child_encr.name[0] = '\0';
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_internal_section_sa(void *rec, vici_res_t *msg, char *name) noexcept
{
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    // Other subsections of an SA are ignored without an error.
    if (strcmp(name, "child-sas") != 0)
        return 0;
    entry_use(&as<ipsec_sa_t>(rec)->child_hdr);
    return parse_traced(__func__, msg, KRTinfo_ipsec_parse_subsection_child_sas, nullptr, nullptr, rec,
                        "parsing child-sas subsection failed");
}

KRT_EXPORT int KRTinfo_ipsec_parse_list_items_sa(void *rec, vici_res_t *msg, char *name, void *value,
                                                 int len) noexcept
{
    (void)msg;
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    if (strcmp(name, "tasks-active") != 0)
        return 0;
    auto *sa = as<ipsec_sa_t>(rec);
    // Set again for each item, which changes nothing after the first. An SA without active tasks
    // keeps this header inactive.
    entry_use(&sa->tasks_hdr);
    auto *t = use_free_entry(__func__, sa->tasks, "exceeded the size of the tasks active list\n");
    if (!t)
        return 0;
    const Value v(value, len);
    // Must start at 0 because the task parser leaves it alone for an unknown name. Such a task
    // still occupies one of the 20 entries, with code 0.
    uint32_t task = 0;
    KRTinfo_ipsec_parse_task_active(&task, v.s);
    krt::packed_put(&t->task, task);
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_key_value_sa(void *rec, vici_res_t *msg, char *name, void *value,
                                                int len) noexcept
{
    (void)msg;
    KRT_ARG(rec, -1);
    KRT_ARG(name, -1);
    auto *sa = as<ipsec_sa_t>(rec);
    const Value v(value, len);
    uint32_t code = 0;
    if (strcmp(name, "local-host") == 0 || strcmp(name, "remote-host") == 0) {
        // Only the two host names reach this point, so the first letter is enough to tell them
        // apart.
        const bool local = name[0] == 'l';
        // "%any" is not an address, so the field keeps its zeroes. Any other text that does not
        // parse returns -1 and ends the walk of this SA, whose record stays in the list partly
        // filled.
        if (strcmp(v.s, "%any") != 0) {
            network_ip_address_t a;
            network_ip_address_init(&a);
            if (network_ip_parse_address(v.s, &a) != 0) {
                krt::trace_plain(krt::Trace::Debug, "<%s>, %d: Can't parse %s ip-address", __func__, __LINE__,
                                 local ? "local-host" : "remote-host");
                return -1;
            }
            memcpy(local ? &sa->local_host : &sa->remote_host, &a, sizeof a);
        }
    } else if (strcmp(name, "remote-xauth-id") == 0) {
        // The first non-empty id is kept, in contrast to the local and remote ids below, where a
        // later value replaces an earlier one.
        if (sa->remote_xauth_id[0] == '\0')
            krt::str_store(sa->remote_xauth_id, sizeof sa->remote_xauth_id, v.s);
    } else if (strcmp(name, "local-id") == 0) {
        krt::str_store(sa->local_id, sizeof sa->local_id, v.s);
    } else if (strcmp(name, "remote-id") == 0 || strcmp(name, "remote-eap-id") == 0) {
        // Both keys share one field, so the one that the daemon sends last is what remains.
        krt::str_store(sa->remote_id, sizeof sa->remote_id, v.s);
    } else if (strcmp(name, "encr-alg") == 0) {
        krt::str_store(t_ike_encr.name, sizeof t_ike_encr.name, v.s);
    } else if (strcmp(name, "encr-keysize") == 0) {
        t_ike_encr.keysize = static_cast<uint32_t>(dec64(v.s));
    } else if (strcmp(name, "initiator-spi") == 0) {
        krt::packed_put(&sa->initiator_spi, hex64(v.s));
    } else if (strcmp(name, "responder-spi") == 0) {
        krt::packed_put(&sa->responder_spi, hex64(v.s));
    } else if (strcmp(name, "uniqueid") == 0) {
        // Cut to the low 32 bits, the width of the record's field.
        krt::packed_put(&sa->uniqueid, static_cast<uint32_t>(dec64(v.s)));
    } else if (strcmp(name, "established") == 0) {
        krt::packed_put(&sa->established, dec64(v.s));
    } else if (strcmp(name, "rekey-time") == 0) {
        krt::packed_put(&sa->rekey_time, dec64(v.s));
    } else if (strcmp(name, "reauth-time") == 0) {
        krt::packed_put(&sa->reauth_time, dec64(v.s));
    } else if (strcmp(name, "initiator") == 0) {
        sa->is_initiator = strcmp(v.s, "yes") == 0 ? 1 : 0;
    } else if (strcmp(name, "state") == 0) {
        KRTinfo_ipsec_parse_state_ipsec(&code, v.s);
        krt::packed_put(&sa->ipsec_state, code);
    } else if (strcmp(name, "version") == 0) {
        // Here the version is a bare number such as "2", not the "IKEv2" text of a connection.
        KRTinfo_ipsec_parse_ike_version(&code, static_cast<long>(dec64(v.s)));
        krt::packed_put(&sa->ike_version, code);
    } else if (strcmp(name, "dh-group") == 0) {
        KRTinfo_ipsec_parse_dh_group(&code, v.s);
        krt::packed_put(&sa->dh_group, code);
    } else if (strcmp(name, "integ-alg") == 0) {
        KRTinfo_ipsec_parse_authen_alg(&code, v.s);
        krt::packed_put(&sa->authen_alg, code);
    }
    // Checked after each key, so the code is written as soon as both parts are present, in
    // whichever order they came: "AES_CBC" and "256" give 7. Without a non-zero key size encr_alg
    // is not written. The reset stops later keys of the same SA from repeating the work.
    if (t_ike_encr.name[0] != '\0' && t_ike_encr.keysize != 0) {
        KRTinfo_ipsec_parse_encr_alg(&code, t_ike_encr.name, t_ike_encr.keysize);
        krt::packed_put(&sa->encr_alg, code);
        t_ike_encr.reset();
    }
    return 0;
}

KRT_EXPORT int KRTinfo_ipsec_parse_section_sa(void *info_, vici_res_t *msg, char *name) noexcept
{
    return take_section<ipsec_sa_t>(__func__, info_, name, KRTINFO_IPSEC_SAS_MAX, KRTinfo_type__ipsec_sa,
                                    "new_ipsec_sa", "parsing list-sa failed\n",
                                    [msg](ipsec_sa_t *new_ipsec_sa, const char *) {
                                        t_ike_encr.reset(); /* an SA never inherits another's key size */
                                        // Takes all three callbacks because an SA mixes plain
                                        // keys, the list of active tasks and the nested child SAs
                                        // at one level. They share the same record as user
                                        // pointer.
                                        return vc().parse_cb(msg, KRTinfo_ipsec_parse_internal_section_sa,
                                                             KRTinfo_ipsec_parse_key_value_sa,
                                                             KRTinfo_ipsec_parse_list_items_sa, new_ipsec_sa);
                                    });
}

KRT_EXPORT void KRTinfo_ipsec_list_sa(void *info, char *name, vici_res_t *msg) noexcept
{
    (void)name;
    list_event(__func__, info, msg, KRTinfo_ipsec_parse_section_sa, "parsing SA event failed\n");
}
