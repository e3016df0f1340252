/*
 * The client counts by way of authentication ("wlc-clients-auth-count"):
 * one record of eleven counters from GET_CLIENTS_AUTH_COUNT, reset by its
 * gc between requests.
 */
#include "KRTinfo_wlc_family.h"

#include <cstring>

namespace {

#pragma pack(push, 1)
// Packed, so the 13-byte header is followed directly by eleven 4-byte counters and the record is
// 57 bytes. The same offsets serve both tables below: kAttrs publishes the counters to the host,
// kGroups writes them from the reply. A new counter needs a row in each, and the size checked
// below has to change with it.
struct auth_count_t {
    KRTinfo_object_hdr_t hdr;
    uint32_t open_owe, psk, enterprise, unauthenticated, total_clients;
    uint32_t mab_authenticated, mab_pending;
    uint32_t portal_authenticated_mab, portal_authenticated_portal, portal_pending_mab, portal_pending_portal;
};
#pragma pack(pop)
static_assert(sizeof(auth_count_t) == krt::size_wlc_clients_auth_count);

// The published name is given separately because it is not the name used in the reply: the reply's
// "pending" inside "mab" is published as "mab-pending".
#define AC(field, name) KRT_ATTR(ATTR_UINT, auth_count_t, field, name)
constexpr krt::AttrDecl kAttrs[] = {
    AC(open_owe, "open-owe"),
    AC(psk, "psk"),
    AC(enterprise, "enterprise"),
    AC(unauthenticated, "unauthenticated"),
    AC(total_clients, "total-clients"),
    AC(mab_authenticated, "mab-authenticated"),
    AC(mab_pending, "mab-pending"),
    AC(portal_authenticated_mab, "mab-portal-authenticated-mab"),
    AC(portal_authenticated_portal, "mab-portal-authenticated-portal"),
    AC(portal_pending_mab, "mab-portal-pending-mab"),
    AC(portal_pending_portal, "mab-portal-pending-portal"),
};
#undef AC

using krt::wlc::Field;
using krt::wlc::Read;
// The offset counts from the start of the object, header included, which is why fill_fields is
// handed the whole object and not its payload.
#define G_ROW(member, field) Field{member, Read::U32, offsetof(auth_count_t, field), 4}

// One nested object of the reply with the counters read from it. The rows only view a backing
// array; it lives as long as kGroups because the braces initialise a namespace-scope object
// directly. A Group built inside a function and returned would be left with dangling rows.
struct Group {
    const char *name;
    const char *missing;
    std::initializer_list<Field> rows;
};

const Group kGroups[] = {
    {"wlan",
     "Process answer error: can't find wlan in clients-by-auth-type",
     {G_ROW("open-owe", open_owe), G_ROW("psk", psk), G_ROW("enterprise", enterprise),
      G_ROW("unauthenticated", unauthenticated), G_ROW("total-clients", total_clients)}},
    {"mab",
     "Process answer error: can't find mab in clients-by-auth-type",
     {G_ROW("authenticated", mab_authenticated), G_ROW("pending", mab_pending)}},
    {"portal-mab",
     "Process answer error: can't find portal-mab in clients-by-auth-type",
     {G_ROW("authenticated-mab", portal_authenticated_mab), G_ROW("authenticated-portal", portal_authenticated_portal),
      G_ROW("pending-mab", portal_pending_mab), G_ROW("pending-portal", portal_pending_portal)}},
};

// Clears the 44 bytes after the header and leaves the header alone, since it holds the object's
// links, such as the parent that gc reads back.
void zero_counters(void *o)
{
    std::memset(static_cast<char *>(o) + KRTINFO_HDR_SIZE, 0, sizeof(auth_count_t) - KRTINFO_HDR_SIZE);
}

} // namespace

/* The controller's reply read into the object (outside so fuzzers call it). */
namespace krt::wlc {
int fill_wlc_clients_auth_count(const char *body, KRTinfo_err_t *err, void *auth_count);
}

// Runs as the callback of the request made in prepare, with the record passed through as the void
// pointer. Groups are filled in table order, so a reply lacking "portal-mab" ends as malformed
// after the "wlan" and "mab" counters have been written.
int krt::wlc::fill_wlc_clients_auth_count(const char *body, KRTinfo_err_t *err, void *auth_count)
{
    static constexpr const char *kFn = "fill_wlc_clients_auth_count";
    KRT_ARG_CHECK(kFn, auth_count, -1);
    const char *wlc_response = body;
    KRT_ARG_CHECK(kFn, wlc_response, -1);
    KRT_ARG_CHECK(kFn, err, -1);
    static constexpr krt::wlc::ReplyForm kForm{
        .func = kFn, .malformed = "fill client auth_count: malformed answer\n", .status_malformed = true};
    return krt::wlc::reply(kForm, body, err, [&](const cJSON *data) {
        // The counters sit two levels down: psk, for instance, is read from clients-by-auth-type,
        // then wlan, then psk.
        const cJSON *by_type = cJSON_GetObjectItem(data, "clients-by-auth-type");
        if (!by_type) {
            krt::trace(krt::Trace::Debug, kFn, "Process answer error: can't find clients-by-auth-type in data");
            return krt::wlc::kMalformed;
        }
        for (const Group &g : kGroups) {
            const cJSON *grp = cJSON_GetObjectItem(by_type, g.name);
            if (!grp) {
                krt::trace(krt::Trace::Debug, kFn, "%s", g.missing);
                return krt::wlc::kMalformed;
            }
            // Only a missing group makes the answer malformed here; the rows carry no failure flag
            // and the result is not consulted.
            krt::wlc::fill_fields(grp, auth_count, std::span<const Field>(g.rows.begin(), g.rows.size()), kFn);
        }
        return 0;
    });
}

KRT_EXPORT int KRTinfo_wlc_clients_auth_count_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
KRT_EXPORT int KRTinfo_wlc_clients_auth_count_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;

namespace {

// Takes the addresses of gc and prepare, which are defined further down, hence the two
// declarations above.
const krt::TypeDecl kDecl{
    .id = KRTinfo_type__wlc_clients_auth_count,
    .tag = "wlc_clients_auth_count",
    .kind = MAP,
    .attrs = kAttrs,
    .ops = {.gc = KRTinfo_wlc_clients_auth_count_gc, .prepare = KRTinfo_wlc_clients_auth_count_prepare},
    .unsupported_trace = krt::Trace::Debug,
    .short_unsupported_text = true,
    .payload_init = zero_counters,
};

} // namespace

KRT_DEFINE_TYPE(wlc_clients_auth_count, kDecl);

// A null str is accepted here and only replaced for the trace. Every failure, whether in building
// the command or in the exchange, comes back as -1.
KRT_EXPORT int KRTinfo_wlc_clients_auth_count_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    KRT_DBG("command string '%s'", str ? str : "(null)");
    // The wrapper holds the command text until the function returns, as get() only lends the
    // pointer to the request call.
    krt::wlc::Text request(make_command_string(str, "GET_CLIENTS_AUTH_COUNT", 0));
    if (!request) {
        KRT_DBG("parse command string failed: '%s'", str ? str : "(null)");
        return -1;
    }
    if (wlc_request_response(request.get(), krt::wlc::fill_wlc_clients_auth_count, o, err) < 0) {
        KRT_DBG("Fail to connect to WLC");
        return -1;
    }
    return 0;
}

KRT_EXPORT int KRTinfo_wlc_clients_auth_count_gc(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    (void)str;
    KRT_ARG(o, -1);
    KRT_ARG(err, -1);
    // The parent is read from the header before init runs, so the object keeps its place in the
    // tree while its counters go back to zero.
    KRTinfo_init_wlc_clients_auth_count(o, krt::hdr_parent(o));
    return 0;
}
