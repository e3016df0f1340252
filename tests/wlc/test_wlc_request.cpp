// The controller exchange against the fake controller over a real socket,
// the status checks, the request builder and the typed readers.
#include "KRTinfo_object.h"
#include "wlc/KRTinfo_wlc_request.h"
#include "fake_wlc.h"
#include "krt_test_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

using krt_peers::FakeWlcController;
using krt_peers::WlcReply;

namespace {

// Two kinds of test share these helpers. Exchange tests call wlc_request_response through run()
// and judge it by the return code, by what record() left in seen, by the error text and by the log
// lines. Status, Builder and Readers tests need no controller: they hand literal JSON or host text
// to the functions and compare the results. The watchdog counter is global, so the Exchange
// fixture zeroes it before hooking count_wd in and unhooks it afterwards.
std::atomic<int> g_wd_calls{0};
int count_wd()
{
    ++g_wd_calls;
    return 0;
}

// Carries data both ways: calls and body are what record() writes, while result is set by the test
// beforehand and becomes the callback's return value. The call count tells a callback that was
// skipped from one that got an empty body.
struct Seen {
    int calls = 0;
    std::string body;
    int result = 0;
};

// ctx must point to a Seen, as run() passes it. The body is copied into a std::string, so the
// checks after the exchange don't depend on how long the caller keeps its buffer.
int record(const char *body, KRTinfo_err_t *, void *ctx)
{
    auto *s = static_cast<Seen *>(ctx);
    ++s->calls;
    s->body = body;
    return s->result;
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        krt::err_reset(&err);
        g_wd_calls = 0;
        KRTinfo_wd_fn_set(count_wd);
    }
    // The hook is set without any handle, so it would stay in place for later tests if it weren't
    // taken out here.
    void TearDown() override { KRTinfo_wd_fn_set(nullptr); }
    // The default command is the one the tests script with once("REPORT", ...), so the two have to
    // be changed together.
    int run(const char *req = R"({"command":"REPORT"})")
    {
        return wlc_request_response(req, record, &seen, &err);
    }
    // Members are built in this order and destroyed in reverse, so root is there before wlc starts
    // and outlives it. The closed-socket test also resolves the controller's path through root.
    krt_peers::TempRoot root;
    krt_test::LogCapture log{"12:1"};
    FakeWlcController wlc;
    KRTinfo_err_t err;
    Seen seen;
};

TEST_F(Exchange, NoSocketIsNoError)
{
    // The text is written by hand and err.end stays at the start. Finding both unchanged later
    // shows that a missing socket neither adds to the error nor resets it. As the result is 0 too,
    // a caller can tell this case from an answered request by the callback not having run.
    strcpy(err.text, "before");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_STREQ(err.text, "before");
    EXPECT_EQ(krt_test::v(err.end), err.text);
    EXPECT_TRUE(log.has("<wlc_request_response> socket /var/sockets/wlc-command doesn't exist"));
}

TEST_F(Exchange, FramesTheControllerMaySend)
{
    const std::string body = R"({"status":"success","data":[1,2]})";
    struct Case {
        const char *what;
        WlcReply reply;
        // A result of 0 means that a body was handed over, not that it is complete or valid JSON.
        // With length 100 and the five bytes {"sta followed by a close, the exchange still
        // succeeds and delivers those five bytes; "garbage" gets through in the same way. Checking
        // the content is left to the callback.
        int rc;           // exchange result
        const char *got;  // body the callback saw (NULL: not called)
        // The bracketed number shows how far the exchange got: recv[1] is the header, recv[2] the
        // length check, recv[3] the body and its buffer. An entry ending in a colon and a space
        // leaves the rest of the message open.
        const char *trace;
    } cases[] = {
        {"plain", {.body = body}, 0, body.c_str(), nullptr},
        {"working then reply", {.body = body, .working = true, .working_delay_ms = 200}, 0, body.c_str(), nullptr},
        {"working twice", {.body = body, .working_twice = true}, -1, nullptr,
         "recv response, recv[2]: header length is zero"},
        {"version 1", {.body = body, .version = 1}, -1, nullptr, "recv response, recv[1]: protocol version mismatch"},
        {"length 0", {.body = "", .length = 0}, -1, nullptr, "recv response, recv[2]: header length is zero"},
        {"type 3", {.body = body, .type = 3}, -1, nullptr, "recv response, recv[2]: header length is zero"},
        {"header cut short", {.body = body, .header_bytes = 3}, -1, nullptr, "recv response, recv[1]: "},
        {"length beyond the body, then close", {.body = "{\"sta", .length = 100, .hang_up = true}, 0, "{\"sta",
         nullptr},
        {"pause before the body", {.body = body, .body_split = 1, .body_pause_ms = 300}, 0, body.c_str(), nullptr},
        {"delay before the header", {.body = body, .delay_ms = 1500}, 0, body.c_str(), nullptr},
        {"not JSON", {.body = "garbage"}, 0, "garbage", nullptr},
        {"length 2^32-1", {.body = body, .length = 0xffffffffu, .hang_up = true}, -1, nullptr,
         "recv response, recv[3]: can't allocate buffer"},
    };
    // One controller serves the whole table, so a case also shows that the failed exchanges before
    // it don't disturb the next one.
    ASSERT_TRUE(wlc.start());
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        wlc.once("REPORT", c.reply);
        // SetUp runs once per test and not once per row, so the error, the callback record and the
        // log are cleared here. Otherwise a trace from an earlier row could satisfy a later one.
        krt::err_reset(&err);
        seen = Seen{};
        log.clear();
        EXPECT_EQ(run(), c.rc);
        // Holds for the failing rows as well: the request has gone out unchanged before the reply
        // is found to be bad.
        EXPECT_EQ(wlc.last_request(), R"({"command":"REPORT"})");
        if (c.got) {
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.body, c.got);
            EXPECT_STREQ(err.text, "");
        } else {
            EXPECT_EQ(seen.calls, 0);
            EXPECT_STREQ(err.text, "wlc connection: failed\n");
        }
        if (c.trace) {
            EXPECT_TRUE(log.has(c.trace)) << c.trace;
        }
    }
}

TEST_F(Exchange, CallbackResultIsTheExchangeResult)
{
    ASSERT_TRUE(wlc.start());
    // A failed transport gives -1, so -2 can have come from nowhere but the callback.
    seen.result = -2;
    EXPECT_EQ(run(), -2);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Exchange, ClosedSocketFileFailsTheTransport)
{
    ASSERT_TRUE(wlc.start());
    wlc.stop();
    // Makes a socket file that nobody listens on. The path exists, so the exchange doesn't end
    // early with 0 as it does for a missing socket, and connect() is what fails. mknod would also
    // fail if stop() had left the old file behind.
    ASSERT_EQ(mknod(root.resolve("/var/sockets/wlc-command").c_str(), S_IFSOCK | 0600, 0), 0);
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(err.text, "wlc connection: failed\n");
    EXPECT_TRUE(log.has("connect WLC socket failed: "));
}

// A controller that stalls mid-body is given up within the body's budget
// (two polls of 500 ms), feeding the watchdog before every poll.
TEST_F(Exchange, StalledBodyEndsWithinItsBudget)
{
    ASSERT_TRUE(wlc.start());
    std::string body(4000, 'x');
    // Half of the 4000 bytes arrive, then comes a 10 s pause, far longer than the body's budget,
    // so the second half can't arrive in time to rescue the exchange.
    wlc.once("REPORT", {.body = body, .body_split = 2000, .body_pause_ms = 10000});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2500);
    // Two polls of 500 ms make 1000 ms; 900 leaves some slack for timer rounding. The upper bound
    // of 2500 lies well under the 10 s pause, so waiting the pause out would fail the test.
    EXPECT_GE(ms, 900);
    // At least one poll for the header and two for the body.
    EXPECT_GE(g_wd_calls.load(), 3);
    EXPECT_STREQ(err.text, "wlc connection: failed\n");
    EXPECT_TRUE(log.has("WLC socket poll on recv not ready"));
    EXPECT_TRUE(log.has("recv response, recv[3]: "));
}

// No reply at all: the header's 4 s (8 polls), not more.
TEST_F(Exchange, SilentControllerTimesOutAfterFourSeconds)
{
    ASSERT_TRUE(wlc.start());
    wlc.once("REPORT", {.silent = true});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // 8 polls of 500 ms make 4000 ms, with 100 ms of slack below and more above for a loaded
    // machine.
    EXPECT_GE(ms, 3900);
    EXPECT_LT(ms, 5500);
    EXPECT_GE(g_wd_calls.load(), 8);
    EXPECT_TRUE(log.has("recv response, recv[1]: "));
}

// After a working header the controller has 300 s: a reply after 5 s (more
// than the first header's 4 s) still arrives.
TEST_F(Exchange, WorkingHeaderOpensTheLongWindow)
{
    ASSERT_TRUE(wlc.start());
    wlc.once("REPORT", {.body = "{}", .working = true, .working_delay_ms = 5000});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(seen.body, "{}");
    // 5000 ms of waiting in polls of 500 ms takes about 10 of them, so the watchdog is fed
    // throughout the long window too.
    EXPECT_GE(g_wd_calls.load(), 10);
}

// ---- Status checks -------------------------------------------------------------

TEST(Status, ChecksAndTexts)
{
    krt_test::LogCapture log{"12:1"};
    struct Case {
        const char *reply;
        // The universal check also demands a data member, which is where the two results part:
        // {"STATUS":"success"} gives 0 and -1. That row also shows that the key is matched without
        // regard to case.
        int rc, rc_universal;
        // Text for the user appears when the controller names a cause as a string. Malformed
        // replies leave it empty and are reported in the log.
        const char *err;
        const char *trace;
    } cases[] = {
        {R"({"cause":"x"})", -1, -1, "", "Process answer error: can't find status"},
        {R"({"status":1})", -1, -1, "", "Process answer error: status is not a string"},
        {R"({"status":"success","data":[]})", 0, 0, "", nullptr},
        {R"({"STATUS":"success"})", 0, -1, "", "<wlc_check_json_status_universal> Process answer error: can't find data"},
        {R"({"status":"error"})", -1, -1, "", "Process answer error: can't find cause"},
        {R"({"status":"error","cause":7})", -1, -1, "", "Process answer error: cause is not a string"},
        {R"({"status":"error","cause":"busy"})", -1, -1, "wlc request failed: busy\n", nullptr},
        {"not json", -1, -1, "", "<wlc_check_json_status> Process answer error: can't find status"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // Gives NULL for the "not json" row, and both checks have to take that as a reply without
        // a status.
        cJSON *j = cJSON_Parse(c.reply);
        KRTinfo_err_t err;
        krt::err_reset(&err);
        log.clear();
        EXPECT_EQ(wlc_check_json_status(j, &err), c.rc);
        EXPECT_STREQ(err.text, c.err);
        krt::err_reset(&err);
        // A non-null marker that is never dereferenced. If the function left data alone, the
        // comparison below would fail.
        cJSON *data = reinterpret_cast<cJSON *>(1);
        EXPECT_EQ(wlc_check_json_status_universal(j, &err, &data), c.rc_universal);
        if (c.trace) {
            EXPECT_TRUE(log.has(c.trace));
        }
        // Goes by rc and not rc_universal, so it covers the row without data as well: there the
        // universal check fails, yet data must have been overwritten with NULL.
        if (c.rc == 0) {
            EXPECT_EQ(data, cJSON_GetObjectItem(j, "data"));
        }
        // data points into this tree, so it isn't freed on its own and must not be used after
        // this. cJSON_Delete accepts NULL.
        cJSON_Delete(j);
    }
}

// ---- Builder -----------------------------------------------------------------------

std::string built(const char *str, const char *cmd, uint32_t limit)
{
    char *s = make_command_string(str, cmd, limit);
    // Stands for a NULL result so that the table can compare plain strings. The builder's string
    // belongs to the caller, and free() accepts NULL.
    std::string out = s ? s : "<none>";
    free(s);
    return out;
}

TEST(Builder, RequestsFromHostTexts)
{
    krt_test::LogCapture log{"12:1"};
    struct Case {
        const char *str, *cmd;
        // Both the default and the ceiling for pagination.limit. With 1000, a requested 5000
        // becomes 1000, 10 stays, -1 becomes 1000 and a missing limit is filled in; a limit given
        // as text refuses the request. With 0 no pagination is added.
        uint32_t limit;
        // Compared as exact text, so the order of members counts: command comes first, then the
        // payload's members in their own order, then pagination if the builder had to add it.
        const char *want;
    } cases[] = {
        {R"(req-to-bridge <#{"filter":{"mac":"a"}}#>)", "GET_AP_INTERFACES", 128,
         R"({"command":"GET_AP_INTERFACES","filter":{"mac":"a"},"pagination":{"limit":128}})"},
        {R"(req-to-bridge <#  {"pagination":{"limit":5000},"x":1}  #>)", "REPORT", 1000,
         R"({"command":"REPORT","pagination":{"limit":1000},"x":1})"},
        {R"(req-to-bridge <#{"pagination":{"limit":10}}#>)", "REPORT", 1000,
         R"({"command":"REPORT","pagination":{"limit":10}})"},
        {R"(req-to-bridge <#{"pagination":{"limit":-1}}#>)", "REPORT", 1000,
         R"({"command":"REPORT","pagination":{"limit":1000}})"},
        {R"(req-to-bridge <#{"pagination":{"limit":"5"}}#>)", "REPORT", 1000, "<none>"},
        {R"(req-to-bridge <#{"pagination":7}#>)", "REPORT", 1000, "<none>"},
        {R"(req-to-bridge {"a":1})", "REPORT", 1000, "<none>"},
        {R"(req-to-bridge <##>)", "REPORT", 1000, "<none>"},
        {R"(req-to-bridge <#{"a":#>)", "REPORT", 1000, "<none>"},
        {R"(req-to-bridge <#[1,2]#>)", "REPORT", 1000, "<none>"},
        {"all", "REPORT", 1000, R"({"command":"REPORT","pagination":{"limit":1000}})"},
        {"all", "CFD_REPORT", 0, R"({"command":"CFD_REPORT"})"},
        {R"(req-to-bridge <#{"a":"q\"\\"}#>)", "X", 0, R"({"command":"X","a":"q\"\\"})"},
    };
    for (auto &c : cases)
        EXPECT_EQ(built(c.str, c.cmd, c.limit), c.want) << c.str;
    // The table has already logged the same messages, for instance for its own limit of 5000, so
    // without this the checks below would prove nothing.
    log.clear();
    EXPECT_EQ(built("req-to-bridge only", "REPORT", 0), "<none>");
    EXPECT_TRUE(log.has("Invalid string transfer with json from ru-rov"));
    EXPECT_EQ(built(R"(req-to-bridge <#{"pagination":{"limit":5000}}#>)", "REPORT", 1000),
              R"({"command":"REPORT","pagination":{"limit":1000}})");
    EXPECT_TRUE(log.has("limit 5000 exceeds maximum 1000, using maximum value"));
    EXPECT_EQ(built(nullptr, "REPORT", 0), "<none>");
    EXPECT_TRUE(log.has("PTR_IS_NULL: str"));
}

TEST(Builder, PayloadFirstVariantAndTags)
{
    krt_test::LogCapture log{"12:1"};
    char *s = create_request_with_command(R"(x req-to-bridge <#{"a":1}#>)", "GO");
    ASSERT_NE(s, nullptr);
    // Here the command goes after the payload, the reverse of make_command_string.
    EXPECT_STREQ(s, R"({"a":1,"command":"GO"})");
    free(s);
    // Text without the prefix gives NULL, whereas make_command_string turns "all" into a request.
    EXPECT_EQ(create_request_with_command("plain", "GO"), nullptr);
    EXPECT_EQ(create_request_with_command("req-to-bridge <#nope#>", "GO"), nullptr);
    EXPECT_TRUE(log.has("failed to parse json payload"));
    EXPECT_EQ(create_request_with_command(nullptr, "GO"), nullptr);
    EXPECT_TRUE(log.has("PTR_IS_NULL: req_to_bridge"));

    // Just large enough for three characters and the terminator: "abc" fits, "abcd" would need
    // five bytes.
    char buf[4];
    EXPECT_EQ(extract_json_content_between_tags("<#abc#>", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    // The filler shows that a refused copy doesn't touch the buffer.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(extract_json_content_between_tags("<#abcd#>", buf, sizeof buf), -1);
    EXPECT_EQ(buf[0], 'z');
    // Blanks after the opening tag are dropped and those before the closing tag are kept, hence a
    // length of 3 for "ab ".
    EXPECT_EQ(extract_json_content_between_tags("<#  ab #>", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ab ");
    EXPECT_EQ(extract_json_content_between_tags("<#abc", buf, sizeof buf), -1);
    EXPECT_EQ(extract_json_after_prefix("no key", "req-to-bridge", buf, sizeof buf), 0);
    // The tags must follow the prefix. Prefix missing gives 0; prefix found but no tagged text
    // after it gives -1.
    EXPECT_EQ(extract_json_after_prefix("<#ab#> req-to-bridge", "req-to-bridge", buf, sizeof buf), -1);
}

// ---- Readers -------------------------------------------------------------------------

TEST(Readers, TypedValues)
{
    krt_test::LogCapture log{"12:1"};
    cJSON *j = cJSON_Parse(R"({"Status":"ok","big":40000,"neg":-5,"huge":3000000000,"n":7.9,"b":true,
        "s":"TRUE","u64n":5000000000,"u64s":"5000000000","u64neg":"-5","u64f":1.5,"u64max":"18446744073709551615",
        "u64over":"18446744073709551616","i8":200,"txt":12})");
    ASSERT_NE(j, nullptr);
    // Starts at 9 so that a refused read can be seen to leave the target alone: 40000 is above the
    // 16-bit maximum of 32767.
    int16_t i16 = 9;
    EXPECT_EQ(get_param_from_json_int16_opt(j, "big", &i16), 0);
    EXPECT_EQ(i16, 9);
    EXPECT_TRUE(log.has("<get_param_from_json_int16_opt> param big is not a 16-bit number"));
    EXPECT_EQ(get_param_from_json_int16_opt(j, "neg", &i16), 1);
    EXPECT_EQ(i16, -5);
    uint32_t u32 = 0;
    EXPECT_EQ(get_param_from_json_uint32_opt(j, "huge", &u32), 1);
    // cJSON keeps an int copy of each number, capped at INT_MAX, and 3000000000 comes out as that
    // cap.
    EXPECT_EQ(u32, 2147483647u);
    int32_t i32 = 0;
    EXPECT_EQ(get_param_from_json_int32(j, "n", &i32), 1);
    EXPECT_EQ(i32, 7);
    int8_t i8 = 3;
    EXPECT_EQ(get_param_from_json_int8(j, "i8", &i8), 0);
    EXPECT_EQ(i8, 3);
    EXPECT_TRUE(log.has("param i8 is not a 8-bit number"));
    EXPECT_TRUE(log.has("<get_param_from_json_int8> can't parse i8 from json"));
    uint8_t b = 5;
    EXPECT_EQ(get_param_from_json_bool(j, "b", &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(get_param_from_json_bool_opt(j, "big", &b), 0);
    EXPECT_TRUE(log.has("param big is not a bool"));
    // The return value says whether the text was understood and b holds the meaning, so "false"
    // returns 1 and sets b to 0. Upper case is not accepted.
    EXPECT_EQ(parse_bool("TRUE", &b), 0);
    EXPECT_EQ(parse_bool("false", &b), 1);
    EXPECT_EQ(b, 0);
    EXPECT_STREQ(get_param_from_json_str(j, "status"), "ok");
    EXPECT_EQ(get_param_from_json_str_opt(j, "txt"), nullptr);
    EXPECT_TRUE(log.has("param txt is not a string"));
    // Needed for the empty-log check: the optional readers keep quiet about an absent parameter,
    // while they do log one of the wrong type.
    log.clear();
    EXPECT_EQ(get_param_from_json_str_opt(j, "absent"), nullptr);
    EXPECT_EQ(get_param_from_json_uint32_opt(j, "absent", &u32), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(get_param_from_json_uint32(j, "absent", &u32), 0);
    EXPECT_TRUE(log.has("<get_param_from_json_uint32> can't parse absent from json"));

    // The value may be a JSON number or decimal text. Text matters for large values, since a JSON
    // number is held as a double and can't represent UINT64_MAX exactly. One more than UINT64_MAX,
    // negative numbers and fractions are refused, and v keeps its initial 0.
    struct U64 {
        const char *name;
        int rc;
        uint64_t v;
    } u64s[] = {{"u64n", 1, 5000000000ull}, {"u64s", 1, 5000000000ull}, {"u64max", 1, UINT64_MAX},
                {"u64neg", 0, 0}, {"u64f", 0, 0}, {"u64over", 0, 0}, {"neg", 0, 0}, {"absent", 0, 0}};
    for (auto &c : u64s) {
        uint64_t v = 0;
        log.clear();
        EXPECT_EQ(get_uint64_param_from_json_str(j, c.name, &v), c.rc) << c.name;
        EXPECT_EQ(v, c.v) << c.name;
        if (!c.rc) {
            EXPECT_TRUE(log.has(std::string("can't parse ") + c.name + " from json"));
        }
    }
    uint64_t v = 1;
    EXPECT_EQ(krt::wlc::get_u64_opt(j, "absent", &v, "f"), 0);
    EXPECT_EQ(krt::wlc::get_u64_opt(j, "u64s", &v, "f"), 1);
    EXPECT_EQ(v, 5000000000ull);

    log.clear();
    EXPECT_EQ(get_param_from_json_int32(nullptr, "x", &i32), 0);
    EXPECT_EQ(get_param_from_json_int32(j, nullptr, &i32), 0);
    EXPECT_EQ(get_param_from_json_int32(j, "x", nullptr), 0);
    EXPECT_TRUE(log.has("PTR_IS_NULL: json"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: param_name"));
    EXPECT_TRUE(log.has("PTR_IS_NULL: out_value"));
    EXPECT_EQ(parse_bool(nullptr, &b), 0);
    EXPECT_TRUE(log.has("PTR_IS_NULL: str"));
    cJSON_Delete(j);

    EXPECT_STREQ(denull(nullptr), "");
    uint8_t addr[36] = {};
    EXPECT_EQ(convert_str_to_ip4("10.1.2.3", addr), 1);
    // Byte 0 is 1 and the address sits in bytes 4 to 7 in the order it is written.
    const uint8_t want[8] = {1, 0, 0, 0, 10, 1, 2, 3};
    EXPECT_EQ(memcmp(addr, want, 8), 0);
    memset(addr, 0, sizeof addr);
    EXPECT_EQ(convert_str_to_ip4("fe80::1", addr), 0);
    // Byte 0 is set even though the conversion returned 0, so callers must go by the return value
    // and not by this byte.
    EXPECT_EQ(addr[0], 1);
    EXPECT_EQ(addr[4], 0);
}

} // namespace
