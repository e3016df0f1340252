// The aliases that the configuration service gives remote-access
// interfaces, split into their words.
#include "KRTconfig.h"
#include "lh.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

/* The blank-separated words of an alias, at most `max`. */
size_t alias_words(const char *alias, char words[][64], size_t max, bool &too_long)
{
    size_t n = 0;
    too_long = false;
    for (const char *p = alias; *p;) {
        p += strspn(p, " \t");
        const size_t len = strcspn(p, " \t");
        if (len == 0)
            break;
        if (n == max || len >= 64) {
            too_long = true;
            return n;
        }
        std::memcpy(words[n], p, len);
        words[n][len] = '\0';
        ++n;
        p += len;
    }
    return n;
}

bool store_word(char *dst, size_t size, const char *w)
{
    if (strlen(w) >= size)
        return false;
    strlcpy(dst, w, size);
    return true;
}

} // namespace

/* The configuration service's alias of a PPP interface:
 * "<kind> <server> <user> <session number> <state character>". */
extern "C" int KRTconfig_ppp_ifalias_parse(const char *alias, char *kind, size_t kind_size, char *server,
                                           size_t server_size, char *user, size_t user_size,
                                           uint32_t *session_id, char *state, size_t state_size)
{
    if (!alias || !kind || !server || !user || !session_id || !state)
        return -1;
    char w[6][64];
    bool too_long = false;
    if (alias_words(alias, w, 6, too_long) != 5 || too_long || state_size < 2 || strlen(w[4]) != 1)
        return -1;
    char *end = nullptr;
    errno = 0;
    const unsigned long id = strtoul(w[3], &end, 10);
    if (errno || *end || w[3][0] < '0' || w[3][0] > '9' || id > UINT32_MAX)
        return -1;
    if (!store_word(kind, kind_size, w[0]) || !store_word(server, server_size, w[1]) ||
        !store_word(user, user_size, w[2]))
        return -1;
    *session_id = static_cast<uint32_t>(id);
    state[0] = w[4][0];
    state[1] = '\0';
    return 0;
}

/* The alias of an OpenVPN interface: "openvpn <server>". */
extern "C" int KRTconfig_ra_openvpn_ifalias_parse(const char *alias, char *kind, size_t kind_size,
                                                  char *server, size_t server_size, int *value)
{
    if (!alias || !kind || !server || !value)
        return -1;
    char w[3][64];
    bool too_long = false;
    if (alias_words(alias, w, 3, too_long) != 2 || too_long || strcmp(w[0], "openvpn") != 0)
        return -1;
    if (!store_word(kind, kind_size, w[0]) || !store_word(server, server_size, w[1]))
        return -1;
    *value = 0;
    return 0;
}

