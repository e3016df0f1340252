/*
 * The lease files' parsers: the DHCP server's database blocks, the
 * rewrite's line filters and the DHCP clients' "lease {" blocks.
 *
 * Keyword lines are told by their indentation and their keyword, never by
 * a keyword somewhere in the line: a client host name "friends" holds
 * "ends", an "option dhcp-renewal-time" line holds "renew", a domain name
 * can hold "routers". Quoted values are skipped when looking for '#' and
 * '}'. Every value is read within its field.
 */
#include "services/KRTinfo_dhcp.h"

#include "KRTinfo_object.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace krt
{

namespace
{

using sv = std::string_view;

/* The line without its end and without its leading blanks; `indent` tells
 * whether there were any. */
inline sv body(sv l, bool *indent = nullptr) noexcept
{
    size_t n = l.size();
    while (n > 0 && (l[n - 1] == '\n' || l[n - 1] == '\r'))
        --n;
    size_t i = 0;
    while (i < n && (l[i] == ' ' || l[i] == '\t'))
        ++i;
    if (indent)
        *indent = i > 0;
    return sv(l.data() + i, n - i);
}

inline bool starts(sv l, sv word) noexcept
{
    return l.size() >= word.size() && memcmp(l.data(), word.data(), word.size()) == 0;
}

/* A comment line: its first character after the blanks is '#'. A '#'
 * inside a quoted value is no comment. */
bool is_comment(sv l) noexcept
{
    const sv b = body(l);
    return !b.empty() && b[0] == '#';
}

/* The closing line of a block: "}" after the blanks. */
bool is_close(sv l) noexcept
{
    const sv b = body(l);
    return !b.empty() && b[0] == '}';
}

/* The value of a keyword line "KEY VALUE;": the text up to the line's
 * first ';' outside quotes; empty view with ok false when there is none. */
sv value_to_semicolon(sv rest, bool &ok) noexcept
{
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted) {
            ok = true;
            return rest.substr(0, i);
        }
    }
    ok = false;
    return {};
}

/* A value into a terminated buffer when it fits; false otherwise. */
template <size_t N> bool fits(char (&dst)[N], sv v) noexcept
{
    if (v.size() >= N)
        return false;
    memcpy(dst, v.data(), v.size());
    dst[v.size()] = '\0';
    return true;
}

/* A value into a fixed field, cut at its size, terminated. */
template <size_t N> void cut(char (&dst)[N], sv v) noexcept
{
    const size_t n = v.size() < N - 1 ? v.size() : N - 1;
    memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

/* network_ip_parse_address, with the dotted quad that IPv4 databases hold
 * on every start line read here: four numbers up to 255 without leading
 * zeros; any other text goes to network_ip_parse_address. */
int parse_lease_address(const char *text, network_ip_address_t *a) noexcept
{
    uint8_t b[4];
    const char *p = text;
    for (int k = 0; k < 4; ++k) {
        if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9'))
            return network_ip_parse_address(text, a);
        unsigned v = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits)
            v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 255 || *p != (k < 3 ? '.' : '\0'))
            return network_ip_parse_address(text, a);
        b[k] = static_cast<uint8_t>(v);
        if (k < 3)
            ++p;
    }
    network_ip_address_t out;
    network_ip_address_init(&out);
    out.version = NETWORK_IP_VERSION_4;
    memcpy(out.addr, b, sizeof b);
    memcpy(a, &out, sizeof out);
    return 0;
}

int hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* network_mac_address_parse, with the "xx:xx:xx:xx:xx:xx" form the server
 * writes read here; any other text goes to network_mac_address_parse. */
int parse_lease_mac(const char *text, network_mac_address_t *m) noexcept
{
    uint8_t out[6];
    for (int i = 0; i < 6; ++i) {
        const char *p = text + 3 * i;
        const int h = hex_digit(p[0]), l = h < 0 ? -1 : hex_digit(p[1]);
        if (l < 0 || p[2] != (i < 5 ? ':' : '\0'))
            return network_mac_address_parse(text, m);
        out[i] = static_cast<uint8_t>(h << 4 | l);
    }
    memcpy(m->addr, out, sizeof out);
    m->is_set = 1;
    return 0;
}

/* "W YYYY/MM/DD HH:MM:SS;": seven numbers (digits only, at most 100000),
 * each followed by one separator, the last by ';'. The value ends at its
 * first NUL, as a C string would. */
bool parse_date(sv v, int f[7]) noexcept
{
    if (v.size() >= 64)
        return false;
    const size_t n = v.size();
    size_t i = 0;
    for (int k = 0; k < 7; ++k) {
        if (i >= n || v[i] < '0' || v[i] > '9')
            return false;
        unsigned long x = 0;
        for (; i < n && v[i] >= '0' && v[i] <= '9'; ++i) {
            x = x * 10 + static_cast<unsigned long>(v[i] - '0');
            if (x > 100000)
                return false;
        }
        if (i >= n || v[i] == '\0')
            return false;
        f[k] = static_cast<int>(x);
        ++i; /* one separator: blank, '/', ':' or the final ';' */
    }
    return v[i - 1] == ';';
}

/* Days since 1970-01-01 of a proleptic Gregorian date; `mday` may run past
 * the month's end (the next month's days, as timegm counts them). */
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t floor_div(int64_t a, int64_t b) noexcept
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

/* The calendar fields of `t` seconds since the epoch, no zone applied:
 * year, month, day, time, weekday and day of the year. */
void calendar(int64_t t, struct tm &out) noexcept
{
    const int64_t days = floor_div(t, 86400);
    const int64_t secs = t - days * 86400;
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    out.tm_year = static_cast<int>(y - 1900);
    out.tm_mon = static_cast<int>(m) - 1;
    out.tm_mday = static_cast<int>(d);
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7); /* 1970-01-01 was a Thursday */
    out.tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
}

bool same_fields(const struct tm &a, const struct tm &b) noexcept
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

constexpr int64_t kQuarter = 900;
constexpr size_t kQuarters = 512; /* five days and a bit of lease ends without a clash */

} // namespace

struct LeaseClock::Quarter {
    int64_t index; /* UTC time / kQuarter */
    const char *zone;
    long gmtoff;
    int isdst;
    uint8_t state; /* 0 unused, 1 one offset throughout, 2 through localtime_r */
};

LeaseClock::LeaseClock() noexcept
    : quarters_(static_cast<Quarter *>(calloc(kQuarters, sizeof(Quarter)))), utc_plain_(false)
{
    /* Zones with leap seconds make timegm count them: arithmetic only when
     * it agrees with timegm after every leap second so far. */
    struct tm probe {};
    probe.tm_year = 2099 - 1900;
    probe.tm_mday = 1;
    utc_plain_ = timegm(&probe) == days_from_civil(2099, 1, 1) * 86400;
}

LeaseClock::~LeaseClock()
{
    free(quarters_);
}

bool LeaseClock::to_local(time_t when, struct tm &out) noexcept
{
    if (!quarters_)
        return localtime_r(&when, &out) != nullptr;
    const int64_t index = floor_div(when, kQuarter);
    Quarter &q = quarters_[static_cast<uint64_t>(index) % kQuarters];
    if (q.state == 0 || q.index != index) {
        q.index = index;
        q.state = 2;
        const time_t first = static_cast<time_t>(index * kQuarter), last = first + kQuarter - 1;
        struct tm a {}, b {}, ca {}, cb {};
        if (localtime_r(&first, &a) && localtime_r(&last, &b) && a.tm_gmtoff == b.tm_gmtoff &&
            a.tm_isdst == b.tm_isdst && a.tm_zone == b.tm_zone) {
            calendar(static_cast<int64_t>(first) + a.tm_gmtoff, ca);
            calendar(static_cast<int64_t>(last) + b.tm_gmtoff, cb);
            if (same_fields(a, ca) && same_fields(b, cb)) {
                q.state = 1;
                q.zone = a.tm_zone;
                q.gmtoff = a.tm_gmtoff;
                q.isdst = a.tm_isdst;
            }
        }
    }
    if (q.state != 1)
        return localtime_r(&when, &out) != nullptr;
    memset(&out, 0, sizeof out);
    calendar(static_cast<int64_t>(when) + q.gmtoff, out);
    out.tm_isdst = q.isdst;
    out.tm_gmtoff = q.gmtoff;
    out.tm_zone = q.zone;
    return true;
}

bool LeaseClock::local(int year, int mon, int mday, int hour, int min, int sec, struct tm &out, time_t &when) noexcept
{
    if (mon < 1 || mon > 12 || mday < 1 || mday > 31 || hour > 23 || min > 59 || sec > 60)
        return false;
    if (utc_plain_) {
        when = static_cast<time_t>(days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(mday)) *
                                       86400 +
                                   hour * 3600 + min * 60 + sec);
    } else {
        struct tm utc {};
        utc.tm_year = year - 1900;
        utc.tm_mon = mon - 1;
        utc.tm_mday = mday;
        utc.tm_hour = hour;
        utc.tm_min = min;
        utc.tm_sec = sec;
        when = timegm(&utc);
    }
    if (when == static_cast<time_t>(-1))
        return false;
    /* The database writes UTC: local time of that instant, right in every
     * zone and in summer time. */
    return to_local(when, out);
}

namespace {

/* A date of the lease files (parse_date's form) as local time and as
 * seconds since the epoch; false when it is no time. */
bool lease_date(LeaseClock &clock, sv v, struct tm &local, time_t &when) noexcept
{
    int f[7];
    return parse_date(v, f) && clock.local(f[1], f[2], f[3], f[4], f[5], f[6], local, when);
}

} // namespace

/* ---- Server database ------------------------------------------------------------------ */

size_t hash_ip_address(const network_ip_address_t &a) noexcept
{
    uint32_t w[4];
    memcpy(w, a.addr, sizeof w);
    if (a.version == NETWORK_IP_VERSION_4)
        return std::hash<uint32_t>{}(w[0]);
    if (a.version != NETWORK_IP_VERSION_6)
        return 0;
    size_t h = 0;
    for (uint32_t x : w)
        h ^= x + 0x9e3779b9 + (h << 6) + (h >> 2);
    return h;
}

ServerLeaseParser::ServerLeaseParser(bool ipv6, time_t now, ServerLeaseSink &sink, const char *func) noexcept
    : ipv6_(ipv6), now_(now), sink_(sink), func_(func)
{
    reset();
}

void ServerLeaseParser::reset() noexcept
{
    memset(&p_, 0, sizeof p_);
    network_ip_address_init(&p_.address);
    network_mac_address_init(&p_.mac);
    network_ip_address_init(&p_.gre);
    state_ = 3;
    in_block_ = false;
    discard_ = true;
}

int ServerLeaseParser::line(sv l) noexcept
{
    bool indent = false;
    const sv b = body(l, &indent);
    if (!b.empty() && b[0] == '#')
        return 0; /* a comment line */
    if (!in_block_) {
        const sv open = ipv6_ ? sv("iaaddr ") : sv("lease ");
        if (!starts(b, open) || (ipv6_ != indent))
            return 0;
        in_block_ = true;
        /* "lease A {" / "iaaddr A {": the address word, at most 43 characters */
        sv rest = b.substr(open.size());
        const size_t end = rest.find(' ');
        char word[44];
        if (end == sv::npos || rest.substr(end) != " {" || !fits(word, rest.substr(0, end))) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (parse_lease_address(word, &p_.address) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        return 0;
    }
    if (!b.empty() && b[0] == '}') {
        if (state_ == 1 || state_ == 2) {
            discard_ = true;
            sink_.remove(p_.address);
        }
        int rc = 0;
        if (!discard_)
            rc = sink_.store(p_);
        reset();
        return rc;
    }
    if (!indent || b.empty())
        return 0;
    bool ok = false;
    /* the first letter picks the keywords to compare */
    const char k = b[0];
    if (k == 'u' && starts(b, "uid ")) {
        const sv v = value_to_semicolon(b.substr(4), ok);
        if (!ok) {
            trace(Trace::Debug, func_, "invalid uid format");
            return -1;
        }
        size_t n = 0;
        for (char c : v)
            if (c != ':' && n < sizeof p_.uid - 1)
                p_.uid[n++] = c;
        p_.uid[n] = '\0';
    } else if (k == 'h' && starts(b, "hardware ethernet ")) {
        char mac[18];
        const sv v = b.substr(18);
        if (v.size() < 17 || !fits(mac, v.substr(0, 17)) || parse_lease_mac(mac, &p_.mac) != 0) {
            trace(Trace::Debug, func_, "network_mac_address_parse failed");
            return -1;
        }
    } else if (k == 'h' && starts(b, "hardware gre ")) {
        const sv v = value_to_semicolon(b.substr(13), ok);
        char gre[46];
        if (!ok || !fits(gre, v)) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        if (strcmp(gre, "0.0.0.0") != 0 && network_ip_parse_address(gre, &p_.gre) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
    } else if (k == 'b' && starts(b, "binding state ")) {
        const sv v = b.substr(14);
        if (v.find("active") != sv::npos)
            state_ = 0;
        else if (v.find("abandoned") != sv::npos)
            state_ = 2;
        else if (v.find("free") != sv::npos)
            state_ = 1;
    } else if (k == 'e' && starts(b, "ends ")) {
        const sv v = b.substr(5);
        if (v == "never;") {
            p_.never = true;
            memset(&p_.ends, 0, sizeof p_.ends);
            discard_ = false;
            return 0;
        }
        struct tm local {};
        time_t when = 0;
        if (!lease_date(clock_, v, local, when)) {
            trace(Trace::Debug, func_, "parsing time failed");
            return -1;
        }
        if (when <= now_) {
            /* expired: the address goes, and the rest of the block is read as
             * lines outside a block */
            sink_.remove(p_.address);
            reset();
            return 0;
        }
        p_.ends = local;
        p_.never = false;
        discard_ = false;
    } else if (starts(b, "set hide_lease = \"yes\"") || starts(b, "hide_lease = \"yes\"")) {
        reset();
    }
    return 0;
}

/* ---- The rewrite's line filters ---------------------------------------------------------- */

int drop_one_lease(void *state, const char *line) noexcept
{
    auto *s = static_cast<DbFilterState *>(state);
    KRT_ARG_NAMED(s, "s", -1);
    KRT_ARG_NAMED(line, "s->line", -1);
    KRT_ARG_NAMED(s->address, "s->address_str", -1);
    bool indent = false;
    const sv b = body(line, &indent);
    if (s->dropping) {
        /* every line of the block goes, up to and with its closing line */
        if (!b.empty() && b[0] == '}')
            s->dropping = false;
        return 0;
    }
    if (b.empty() || b[0] == '#')
        return 1; /* blank or a comment */
    const sv token = s->ipv6 ? sv("iaaddr") : sv("lease");
    const size_t w1 = b.find(' ');
    if (b.substr(0, w1) != token || indent != s->ipv6)
        return 1;
    if (w1 == sv::npos)
        return -1;
    sv rest = b.substr(w1 + 1);
    const sv word2 = rest.substr(0, rest.find(' '));
    if (word2 != s->address)
        return 1;
    s->dropping = true;
    return 0;
}

int drop_all_leases(void *state, const char *line) noexcept
{
    auto *s = static_cast<DbFilterState *>(state);
    KRT_ARG_NAMED(s, "s", -1);
    KRT_ARG_NAMED(line, "s->line", -1);
    bool indent = false;
    const sv b = body(line, &indent);
    if (s->dropping) {
        if (!b.empty() && b[0] == '}')
            s->dropping = false;
        return 0;
    }
    if (!b.empty() && b[0] == '#')
        return 1;
    if (starts(b, s->ipv6 ? "iaaddr " : "lease ") && indent == s->ipv6) {
        s->dropping = true;
        return 0;
    }
    return 1;
}

/* ---- Client lease files ---------------------------------------------------------------------- */

ClientLeaseParser::ClientLeaseParser(time_t now, ClientLeaseSink &sink, const char *func) noexcept
    : now_(now), sink_(sink), func_(func)
{
    reset();
}

void ClientLeaseParser::reset() noexcept
{
    memset(&p_, 0, sizeof p_);
    network_ip_address_init(&p_.address);
    network_ip_address_init(&p_.server);
    in_block_ = false;
    discard_ = true;
}

int ClientLeaseParser::line(sv l) noexcept
{
    if (is_comment(l))
        return 0;
    bool indent = false;
    const sv b = body(l, &indent);
    if (!in_block_) {
        if (b == "lease {")
            in_block_ = true;
        return 0;
    }
    if (is_close(l)) {
        int rc = 0;
        if (!discard_)
            rc = sink_.store(p_);
        reset();
        return rc;
    }
    if (!indent)
        return 0;
    bool ok = false;
    auto word = [&](size_t skip) { return value_to_semicolon(b.substr(skip), ok); };
    if (starts(b, "fixed-address ")) {
        const sv v = word(14);
        char text[16];
        if (!ok || !fits(text, v)) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (network_ip_parse_address(text, &p_.address) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
        if (sink_.has(p_.address))
            reset(); /* the first block stored for an address stays */
    } else if (starts(b, "option dhcp-lease-time ") || starts(b, "option dhcp-message-type ")) {
        const bool lease_time = b[12] == 'l';
        const sv v = word(lease_time ? 23 : 25);
        char num[24];
        char *end = nullptr;
        long n = 0;
        if (ok && fits(num, v)) {
            errno = 0;
            n = strtol(num, &end, 10);
        }
        if (!ok || !end || end == num || *end != '\0' || errno == ERANGE ||
            (lease_time ? (n < INT32_MIN || n > INT32_MAX) : (n < 0 || n > static_cast<long>(UINT32_MAX)))) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (lease_time)
            p_.lease_time = static_cast<int32_t>(n);
        else
            p_.message_type = static_cast<uint32_t>(n);
    } else if (starts(b, "option routers ")) {
        const sv v = word(15);
        if (!ok) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.routers, v);
    } else if (starts(b, "option domain-name-servers ")) {
        const sv v = word(27);
        if (!ok) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.dns, v);
    } else if (starts(b, "option domain-name \"")) {
        const sv v = b.substr(20);
        const size_t q = v.find('"');
        if (q == sv::npos) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        cut(p_.domain_name, v.substr(0, q));
    } else if (starts(b, "option dhcp-server-identifier ")) {
        const sv v = word(30);
        char text[46];
        if (!ok || !fits(text, v) || network_ip_parse_address(text, &p_.server) != 0) {
            trace(Trace::Debug, func_, "network_ip_parse_address failed");
            return -1;
        }
    } else if (starts(b, "renew ") || starts(b, "rebind ") || starts(b, "expire ")) {
        struct tm *dst = starts(b, "renew ") ? &p_.renew : starts(b, "rebind ") ? &p_.rebind : &p_.expire;
        const sv v = b.substr(b.find(' ') + 1);
        struct tm local {};
        time_t when = 0;
        if (!lease_date(clock_, v, local, when)) {
            trace(Trace::Debug, func_, "sscanf failed");
            return -1;
        }
        if (when <= now_) {
            reset(); /* a time that has passed drops the block */
            return 0;
        }
        *dst = local;
        if (dst == &p_.expire)
            discard_ = false;
    }
    return 0;
}

} // namespace krt
