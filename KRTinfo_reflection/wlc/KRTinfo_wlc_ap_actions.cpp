/*
 * The access-point actions: the do operation of the connected-APs
 * container. One action text -> one controller command; the controller's
 * verdict is the result. Nothing in the object tree changes.
 *
 * Requests are built as JSON objects, never by pasting the host's words
 * into a JSON text: a word holding '"' or '\' stays one string value.
 */
#include "KRTinfo_wlc_family.h"

#include <cstdlib>
#include <cstring>

namespace {

// Size of the request buffer in the do operation and the bound given to each builder. The builders
// receive the buffer as a bare pointer, so both sides must keep using this constant.
constexpr size_t kRequestSize = 4096;

// A null word equals nothing, not even another null, so a missing token can be compared without a
// check of its own.
int str_equal(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

using krt::wlc::is_mac;
using krt::wlc::wrong_arg;
using krt::wlc::fixed_request;

/* A request carrying the host payload's members after "command". */
int req_fill(const char *command, const char *str, char *buffer, KRTinfo_err_t *err)
{
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    krt::wlc::Json req_json(cJSON_CreateObject());
    KRT_ARG(req_json, -1);
    if (!cJSON_AddStringToObject(req_json.get(), "command", command))
        return -1;
    // Only a result of -1 adds the transfer error text; other negative results fail the request
    // without a further message from here.
    int r = krt::wlc::add_payload(req_json.get(), str, __func__);
    if (r == -1) {
        krt::err_append(err, __func__, "connected aps invalid string transfer with json from ru-rov");
        return -1;
    }
    if (r < 0)
        return -1;
    if (!krt::wlc::print_into(req_json.get(), buffer, kRequestSize))
        return -1;
    KRT_DBG("bridge-req: %s\n", buffer);
    return 0;
}

/* The request of one action text, split at blanks into `save`. */
int build_request(const char *func, char *word, char **save, const char *str, char *buffer, KRTinfo_err_t *err)
{
    // Each call takes the next word from the caller's copy and moves `save` on. Runs of blanks
    // count as one separator, and the end of the text gives null, which the argument checks then
    // catch.
    auto next = [&] { return strtok_r(nullptr, " ", save); };
    if (str_equal(word, "reboot")) {
        char *arg = next();
        KRT_ARG_CHECK(func, arg, -1);
        if (!is_mac(arg))
            return wrong_arg(func, err, "connected aps elements reload: wrong arg %s", arg);
        return fixed_request(func, "REBOOT_AP", {{"ap-mac-addr", arg, nullptr}}, buffer, kRequestSize, err);
    }
    // Three forms end here: "clear lost", "clear firmware-update all", and "clear firmware-update"
    // with task-id or status plus one more word. In the last form only that extra word is sent, as
    // the filter.
    if (str_equal(word, "clear")) {
        char *arg = next();
        KRT_ARG_CHECK(func, arg, -1);
        if (str_equal(arg, "lost"))
            return fixed_request(func, "REMOVE_APS", {{"criteria", "lost", nullptr}}, buffer, kRequestSize, err);
        if (!str_equal(arg, "firmware-update"))
            return wrong_arg(func, err, "connected aps clear: wrong arg %s", arg);
        arg = next();
        KRT_ARG_CHECK(func, arg, -1);
        if (str_equal(arg, "all"))
            return fixed_request(func, "REMOVE_APS_UPGRADE", {{"filter", "all", nullptr}}, buffer, kRequestSize, err);
        if (!str_equal(arg, "task-id") && !str_equal(arg, "status"))
            return wrong_arg(func, err, "connected aps clear firmare-update: wrong arg %s", arg);
        arg = next();
        KRT_ARG_CHECK(func, arg, -1);
        return fixed_request(func, "REMOVE_APS_UPGRADE", {{"filter", arg, nullptr}}, buffer, kRequestSize, err);
    }
    if (str_equal(word, "renew")) {
        char *arg = next();
        KRT_ARG_CHECK(func, arg, -1);
        if (!str_equal(arg, "all") && !str_equal(arg, "failed") && !is_mac(arg))
            return wrong_arg(func, err, "connected aps elements renew: wrong arg %s", arg);
        return fixed_request(func, "RESET_APS", {{"criteria", arg, nullptr}}, buffer, kRequestSize, err);
    }
    if (str_equal(word, "indicate")) {
        char *arg_action = next();
        KRT_ARG_CHECK(func, arg_action, -1);
        char *arg_mac = next();
        KRT_ARG_CHECK(func, arg_mac, -1);
        // Stays 0 unless the action is "enable"; only then is a third word read and required.
        int timeout = 0;
        if (str_equal(arg_action, "enable")) {
            char *arg_timeout = next();
            KRT_ARG_CHECK(func, arg_timeout, -1);
            long t = strtol(arg_timeout, nullptr, 10);
            // Clamps instead of cutting: with a 64-bit long, "3000000000" becomes 2147483647
            // rather than a negative number. Text that does not start with a number gives 0.
            timeout = t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : static_cast<int>(t);
        }
        // The MAC is checked after the timeout has been read, so "enable" with a bad MAC and no
        // timeout reports the missing timeout first.
        if (!is_mac(arg_mac))
            return wrong_arg(func, err, "connected aps elements indication: wrong arg %s", arg_mac);
        return fixed_request(func, "AP_INDICATION",
                             {{"ap-mac", arg_mac, nullptr}, {"action", arg_action, nullptr},
                              {"enable-timeout", nullptr, &timeout}},
                             buffer, kRequestSize, err);
    }
    // These actions take their arguments from the whole action text, not from the split words, so
    // req_fill gets the untouched `str`. A new action of this kind needs only a row here.
    static constexpr struct {
        const char *word, *command;
    } kPayloadActions[] = {
        {"update", "SCHEDULED_APS_UPGRADE"},
        {"download-techsupport", "DOWNLOAD_TECHSUPPORT_FROM_AP"},
        {"collect-traffic-dump", "COLLECT_TRAFFIC_DUMP"},
        {"spectrum-analyser-start", "SPECTRUM_ANALYSER_START"},
    };
    for (const auto &a : kPayloadActions)
        if (str_equal(word, a.word))
            return req_fill(a.command, str, buffer, err);
    if (str_equal(word, "stop-traffic-dump")) {
        char *mac = next();
        if (!mac)
            krt::log_ptr_null(func, __LINE__, "mac");
        if (!is_mac(mac)) {
            krt::trace(krt::Trace::Debug, func, "missing or invalid mac");
            krt::err_append(err, func, "stop-traffic-dump: missing or invalid mac");
            return -1;
        }
        return fixed_request(func, "STOP_TRAFFIC_DUMP", {{"mac", mac, nullptr}}, buffer, kRequestSize, err);
    }
    krt::trace(krt::Trace::Debug, func, "Wrong command '%s' given", word);
    krt::err_append(err, func, "internal error");
    return -1;
}

} // namespace

KRT_EXPORT int KRTinfo_wlc_connected_aps_do(void *o, KRTinfo_err_t *err, char *str) noexcept
{
    KRT_ARG(o, -1);
    KRT_ARG(str, -1);
    KRT_ARG(err, -1);
    KRT_DBG("%s", "");
    // strtok_r writes terminators into the text it splits. Working on a copy keeps `str` whole for
    // the payload actions, which read it again after the first word has been split off.
    krt::Malloced<char> buf(strdup(str));
    KRT_ARG(buf, -1);
    char *save = nullptr;
    // An empty text, or one of blanks only, has no first word and ends here with -1.
    char *command = strtok_r(buf.get(), " ", &save);
    KRT_ARG(command, -1);
    char request[kRequestSize];
    if (build_request(__func__, command, &save, str, request, err) != 0)
        return -1;
    KRT_DBG("bridge-req: %s\n", request);
    // The split words point into this copy, so it may go only now that the request is complete in
    // its own buffer; `command` and `save` must not be used after this.
    buf.reset();
    // No result object is passed, as only the verdict counts; a negative return is the failure of
    // the whole action.
    if (wlc_request_response(request, krt::wlc::ok_response, nullptr, err) < 0) {
        KRT_DBG("Fail to connect to WLC");
        return -1;
    }
    return 0;
}
