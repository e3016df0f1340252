/*
 * The link-message tests that the layer-2 families share for bonds and
 * their members (port channels): the attribute table of a link message and
 * the kinds named in its link information.
 */
#include "KRTinfo_layer2.h"

#include "KRTinfo_object.h"
#include "libnetlink.h"

#include <cstring>

namespace krt::l2 {

bool link_header(const nlmsghdr *n, ifinfomsg &ifi, const char *func) noexcept
{
    if (n->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        log_is_lt(func, __LINE__, "len", static_cast<long>(n->nlmsg_len), NLMSG_LENGTH(sizeof(ifinfomsg)));
        return false;
    }
    std::memcpy(&ifi, NLMSG_DATA(n), sizeof ifi);
    return true;
}

bool link_attrs(nlmsghdr *n, rtattr **tb, const char *func) noexcept
{
    ifinfomsg ifi;
    if (!link_header(n, ifi, func))
        return false;
    return parse_rtattr(tb, IFLA_MAX, IFLA_RTA(static_cast<ifinfomsg *>(NLMSG_DATA(n))),
                        static_cast<int>(n->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)))) == 0;
}

bool link_info(rtattr *linkinfo, rtattr **li) noexcept
{
    return linkinfo && parse_rtattr_nested(li, IFLA_INFO_MAX, linkinfo) == 0;
}

LinkKind link_kind(rtattr *const *li, int which) noexcept
{
    if (!li[which])
        return LinkKind::Absent;
    /* With or without its terminating zero. */
    size_t n = RTA_PAYLOAD(li[which]);
    const char *p = static_cast<const char *>(RTA_DATA(li[which]));
    while (n > 0 && p[n - 1] == '\0')
        --n;
    return n == 4 && std::memcmp(p, "bond", 4) == 0 ? LinkKind::Bond : LinkKind::Other;
}

} // namespace krt::l2
