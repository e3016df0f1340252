/* A vici message tree of our own and the two libvici calls the walkers make
 * on it (parse_cb, find_str), for tests and fuzz targets.
 *
 * Trees are written as swanctl's raw form:
 *   site {uniqueid=1 local-host=10.0.0.1 class=pre-shared key child-sas {net-1 {mode=TUNNEL}}
 *         local-ts=[10.0.0.0/24 10.1.0.0/24]}
 * "name {" opens a section, "}" closes it, "key=value" is a key-value (a
 * following word without "=" continues the value: "pre-shared key"),
 * "key=[a b]" a list.
 *
 * Like libvici, the walk hands each callback the name in one buffer that
 * the next callback overwrites, and each value in a block of exactly its
 * length (not terminated), so a walker that keeps a name or reads past a
 * value shows up under ASan. */
#pragma once

#include "security/KRTinfo_ipsec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace krt_fake_vici {

struct Node {
    enum Kind { Section, KeyValue, List } kind = Section;
    std::string name, value;
    std::vector<std::string> items;
    std::vector<Node> children;
};

/* What a vici_res_t* of the fake points at. */
struct Res {
    const Node *root;
    const Node *cur;
};

/* Parses the raw form; stops quietly at what it cannot read. */
inline Node parse(const std::string &text)
{
    std::vector<std::string> tok;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t') {
            ++i;
            continue;
        }
        size_t j = i;
        if (text[i] == '{' || text[i] == '}') {
            tok.emplace_back(1, text[i]);
            ++i;
            continue;
        }
        while (j < text.size() && text[j] != ' ' && text[j] != '\n' && text[j] != '\t' && text[j] != '}' &&
               !(text[j] == '{' && j == i)) {
            if (text[j] == '[') { /* a list runs to its matching ']' */
                int depth = 0;
                for (; j < text.size(); ++j) {
                    depth += text[j] == '[' ? 1 : text[j] == ']' ? -1 : 0;
                    if (depth == 0)
                        break;
                }
                j = j < text.size() ? j + 1 : j;
                break;
            }
            ++j;
        }
        tok.push_back(text.substr(i, j - i));
        i = j;
    }
    Node root;
    std::vector<Node *> stack{&root};
    for (size_t t = 0; t < tok.size(); ++t) {
        const std::string &w = tok[t];
        Node &top = *stack.back();
        if (w == "}") {
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        if (w == "{")
            continue;
        if (t + 1 < tok.size() && tok[t + 1] == "{") {
            Node s;
            s.name = w;
            top.children.push_back(std::move(s));
            stack.push_back(&top.children.back());
            ++t;
            continue;
        }
        const size_t eq = w.find('=');
        if (eq == std::string::npos) {
            if (!top.children.empty() && top.children.back().kind == Node::KeyValue)
                top.children.back().value += " " + w;
            continue;
        }
        Node n;
        n.name = w.substr(0, eq);
        std::string v = w.substr(eq + 1);
        if (!v.empty() && v[0] == '[') {
            n.kind = Node::List;
            v = v.substr(1);
            if (!v.empty() && v.back() == ']')
                v.pop_back();
            for (size_t a = 0; a < v.size();) {
                size_t b = v.find(' ', a);
                if (b == std::string::npos)
                    b = v.size();
                if (b > a)
                    n.items.push_back(v.substr(a, b - a));
                a = b + 1;
            }
        } else {
            n.kind = Node::KeyValue;
            n.value = v;
        }
        top.children.push_back(std::move(n));
    }
    return root;
}

/* One walk's handles, alive while the walk runs. */
inline std::deque<Res> &handles()
{
    static std::deque<Res> h;
    return h;
}

inline char *name_buffer(const std::string &n)
{
    static char buf[512];
    snprintf(buf, sizeof buf, "%s", n.c_str());
    return buf;
}

inline int call_value(vici_parse_value_cb_t cb, void *user, vici_res_t *res, const std::string &name,
                      const std::string &value)
{
    std::unique_ptr<char[]> block(new char[value.size() ? value.size() : 1]);
    memcpy(block.get(), value.data(), value.size());
    return cb(user, res, name_buffer(name), block.get(), static_cast<int>(value.size()));
}

inline int parse_cb(vici_res_t *res, vici_parse_section_cb_t section, vici_parse_value_cb_t kv,
                    vici_parse_value_cb_t li, void *user)
{
    auto *r = reinterpret_cast<Res *>(res);
    for (const Node &c : r->cur->children) {
        int rc = 0;
        if (c.kind == Node::Section && section) {
            handles().push_back({r->root, &c});
            rc = section(user, reinterpret_cast<vici_res_t *>(&handles().back()), name_buffer(c.name));
        } else if (c.kind == Node::KeyValue && kv) {
            rc = call_value(kv, user, res, c.name, c.value);
        } else if (c.kind == Node::List && li) {
            for (const std::string &item : c.items)
                if ((rc = call_value(li, user, res, c.name, item)) != 0)
                    break;
        }
        if (rc != 0)
            return rc;
    }
    return 0;
}

inline char *find_str(vici_res_t *res, char *def, char *fmt, ...)
{
    static char out[257];
    char path[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(path, sizeof path, fmt, ap);
    va_end(ap);
    const Node *n = reinterpret_cast<Res *>(res)->root;
    std::string p = path;
    for (size_t a = 0; n;) {
        const size_t b = p.find('.', a);
        const std::string part = p.substr(a, b == std::string::npos ? std::string::npos : b - a);
        const Node *next = nullptr;
        for (const Node &c : n->children)
            if (c.name == part) {
                next = &c;
                break;
            }
        if (!next)
            return def;
        if (b == std::string::npos) {
            if (next->kind != Node::KeyValue)
                return def;
            snprintf(out, sizeof out, "%s", next->value.c_str());
            return out;
        }
        n = next;
        a = b + 1;
    }
    return def;
}

/* The walkers' calls on the fake; restores the real ones at the end of
 * its scope. */
struct Install {
    Install()
    {
        krt::vici_calls().parse_cb = parse_cb;
        krt::vici_calls().find_str = find_str;
    }
    ~Install() { krt::vici_calls_reset(); }
};

/* Runs an event handler on a tree. */
inline void deliver(vici_event_cb_t handler, void *info, const Node &tree)
{
    handles().push_back({&tree, &tree});
    handler(info, const_cast<char *>("event"), reinterpret_cast<vici_res_t *>(&handles().back()));
    handles().clear();
}

} // namespace krt_fake_vici
