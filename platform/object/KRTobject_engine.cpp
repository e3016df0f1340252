/*
 * The request engine: path resolution, the call order of a request
 * (prepare, filter, output, gc), actions and element creation.
 */
#include "KRTobject_engine.h"

#include "KRTobject.h"
#include "KRTobject_internal.h"
#include "KRTconfig.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

using namespace krto;

namespace {

/* A request's private, writable copies of a text the families may cut up:
 * each operation gets a fresh copy of its own (one may have written into
 * its text with strtok, and the next must see it whole), and every copy
 * lives until the request ends, since a family may keep pointers into the
 * copy it was given (a filter record points at its text). */
class Text {
public:
    explicit Text(const char *s) : src_(s ? s : "all") {}
    char *get()
    {
        copies_.emplace_back(src_.begin(), src_.end());
        copies_.back().push_back('\0');
        return copies_.back().data();
    }

private:
    std::string src_;
    std::list<std::vector<char>> copies_; // a list: earlier copies never move
};

/* Containers a path went through whose prepare ran: their gc runs when the
 * request ends, last prepared first. */
class Prepared {
public:
    explicit Prepared(KRTinfo_err_t *err) : err_(err) {}
    ~Prepared()
    {
        for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
            char all[] = "all";
            if (is_container(it->ref->kind)) {
                if (it->ref->container_gc)
                    it->ref->container_gc(it->o, err_, all);
            } else if (it->ref->s1.gc) {
                it->ref->s1.gc(it->o, err_, all);
            }
        }
    }
    void add(void *o, KRTobject_reflection_t *ref) { list_.push_back({o, ref}); }
    Prepared(const Prepared &) = delete;
    Prepared &operator=(const Prepared &) = delete;

private:
    struct Item {
        void *o;
        KRTobject_reflection_t *ref;
    };
    std::vector<Item> list_;
    KRTinfo_err_t *err_;
};

/* The action entry point of `ref`'s kind, or NULL. */
KRTobject_do_fn action_of(const KRTobject_reflection_t *ref)
{
    return ref->kind == OBJECT ? ref->object_do : ref->kind == MAP ? ref->map_do : ref->container_do;
}

/* Hands `s` to the caller as a malloc'ed string (and its length). */
bool hand_out(const std::string &s, char **text, size_t *len)
{
    char *buf = static_cast<char *>(malloc(s.size() + 1));
    if (!buf)
        return false;
    memcpy(buf, s.data(), s.size() + 1);
    *text = buf;
    if (len)
        *len = s.size();
    return true;
}

int not_found(const char *name, KRTinfo_err_t *err)
{
    if (KRTobject_clbks.not_found_answer)
        KRTobject_clbks.not_found_answer(nullptr, name, nullptr, err);
    else if (err) // no catalogue handed over: answer in the same words
        KRTconfig_snprintf(err->text, sizeof err->text, err->text, "object %s not found", name);
    return -1;
}

/* The element of container `o` named `name`, or NULL. */
void *find_element(void *o, KRTobject_reflection_t *ref, const char *name, void *root)
{
    if (!ref->obj || ref->obj_cnt == 0)
        return nullptr;
    if (ref->search) {
        int idx = ref->search(o, name, root);
        if (idx < 0 || static_cast<uint64_t>(idx) >= ref->obj_cnt)
            return nullptr;
        void *e = element_at(o, ref, static_cast<uint64_t>(idx));
        return e && active(e) ? e : nullptr;
    }
    KRTobject_name_get_fn nget = child(ref, 0).name_get;
    if (!nget)
        return nullptr;
    std::string n;
    for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
        void *e = element_at(o, ref, i);
        if (!e || !active(e))
            continue;
        const char *got = nget(e);
        if (!got)
            continue;
        n.assign(got); // the getters return a static buffer: copy at once
        if (n == name)
            return e;
    }
    return nullptr;
}

/* Walks `path` from `start`. With `prep`, a container that has a prepare is
 * prepared before its elements are searched. */
int resolve(void *start, const char *const *path, size_t n, void *root, void **out,
            KRTinfo_err_t *err, Prepared *prep)
{
    if (!start)
        return -1;
    void *o = start;
    for (size_t i = 0; i < n; ++i) {
        const char *seg = path[i];
        if (!seg)
            return not_found("(null)", err);
        KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
        if (!ref)
            return not_found(seg, err);
        if (ref->kind == MAP) {
            long m = member_find(ref, seg);
            if (m < 0)
                return not_found(seg, err);
            o = static_cast<char *>(o) + child(ref, static_cast<uint64_t>(m)).offset;
        } else if (is_container(ref->kind)) {
            if (prep && ref->container_prepare) {
                char all[] = "all";
                int rc = ref->container_prepare(o, err, all);
                prep->add(o, ref);
                if (rc == -1)
                    return -1;
            }
            void *e = find_element(o, ref, seg, root);
            if (!e)
                return not_found(seg, err);
            o = e;
        } else {
            return not_found(seg, err);
        }
    }
    *out = o;
    return 0;
}

int unsupported(KRTinfo_err_t *err, const char *what)
{
    if (err && err->end)
        err->end = KRTconfig_snprintf(err->text, sizeof err->text, err->end, "%s", what);
    return -1;
}

} // namespace

extern "C" int KRTobject_path_resolve(void *start, const char *const *path, size_t n, void *root,
                                      void **out, KRTinfo_err_t *err)
{
    if (!out || (n && !path))
        return -1;
    return resolve(start, path, n, root, out, err, nullptr);
}

namespace {

/* One show on an object in hand: prepare, filter, `emit` (which writes the
 * output with the filter it is given), gc. */
template <typename Emit>
int show_with(void *o, const char *query, KRTinfo_err_t *err, Emit emit)
{
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref)
        return -1;
    Text q(query);
    const bool container = is_container(ref->kind);

    /* The target is prepared; its members are filled by its own prepare.
     * A grouping object (a map with no prepare of its own, other than the
     * root) is shown with its members filled: each member container or
     * record that has a prepare gets "all", and its gc when the request
     * ends. A member
     * that fails leaves the answer incomplete, not failed. */
    int rc = 0;
    Text all(nullptr);
    Prepared members(err);
    if (container && ref->container_prepare)
        rc = ref->container_prepare(o, err, q.get());
    else if ((ref->kind == MAP || ref->kind == OBJECT) && ref->s2.prepare)
        rc = ref->s2.prepare(o, err, q.get());
    else if (ref->kind == MAP && ptr_at(o, 5) != nullptr && ref->obj)
        for (uint64_t i = 0; i < ref->obj_cnt; ++i) {
            KRTobject_reflection_obj_t c = child(ref, i);
            void *m = static_cast<char *>(o) + c.offset;
            KRTobject_reflection_t *mref = descriptor_for(m, c.ref);
            if (!mref)
                continue;
            int mrc;
            if (is_container(mref->kind) && mref->container_prepare)
                mrc = mref->container_prepare(m, err, all.get());
            else if ((mref->kind == OBJECT || mref->kind == MAP) && mref->s2.prepare)
                mrc = mref->s2.prepare(m, err, all.get());
            else
                continue;
            if (mrc != 0)
                rc = -2;
            members.add(m, mref);
        }

    void *filter = nullptr;
    KRTobject_filter_is_filtered_fn test = nullptr;
    if (rc != -1 && container && query && ref->filter_init) {
        filter = KRTobject_type_filter_get(type_of(o));
        if (filter) {
            if (ref->filter_init(filter, q.get()) != 0) {
                if (err && err->end == err->text)
                    err->end = KRTconfig_snprintf(err->text, sizeof err->text, err->text,
                                                  "invalid query '%s'", query);
                rc = -1;
            } else if (*static_cast<unsigned char *>(filter)) {
                test = ref->filter_is_filtered_object;
            }
        }
    }

    if (rc != -1 && !emit(o, ref, filter, test))
        rc = -1;

    /* gc always receives the query text: the families that take it fail
     * without it. */
    char *gtext = q.get();
    if (container) {
        if (ref->container_gc)
            ref->container_gc(o, err, gtext);
    } else if (ref->s1.gc) {
        ref->s1.gc(o, err, gtext);
    }
    /* The record may point at this request's text: leave it switched off. */
    if (filter)
        *static_cast<unsigned char *>(filter) = 0;
    return rc == -1 ? -1 : rc == -2 ? -2 : 0;
}

} // namespace

extern "C" int KRTobject_object_show(void *o, void *root, const char *query, cJSON **out,
                                     KRTinfo_err_t *err)
{
    (void)root;
    if (!o || !out)
        return -1;
    *out = nullptr;
    cJSON *j = nullptr;
    int rc = show_with(o, query, err, [&](void *obj, KRTobject_reflection_t *ref, void *filter,
                                          KRTobject_filter_is_filtered_fn test) {
        j = json_of(obj, ref, filter, test);
        return j != nullptr;
    });
    if (rc == -1) {
        cJSON_Delete(j);
        return -1;
    }
    *out = j;
    return rc;
}

extern "C" int KRTobject_object_show_text(void *o, void *root, const char *query, int flags, char **text,
                                          size_t *len, KRTinfo_err_t *err)
{
    (void)root;
    if (!o || !text)
        return -1;
    *text = nullptr;
    char *buf = nullptr;
    size_t n = 0;
    int rc = show_with(o, query, err, [&](void *obj, KRTobject_reflection_t *ref, void *filter,
                                          KRTobject_filter_is_filtered_fn test) {
        free(buf);
        buf = nullptr;
        return text_show(obj, ref, filter, test, (flags & KRTOBJECT_TEXT_PRETTY) != 0, &buf, &n);
    });
    if (rc == -1 || !buf) {
        free(buf);
        return -1;
    }
    *text = buf;
    if (len)
        *len = n;
    return rc;
}

extern "C" int KRTobject_request_show_text(void *start, const char *const *path, size_t n, void *root,
                                           const char *query, int flags, char **text, size_t *len,
                                           KRTinfo_err_t *err)
{
    if (!text || (n && !path))
        return -1;
    *text = nullptr;
    Prepared prep(err);
    void *o = nullptr;
    if (resolve(start, path, n, root, &o, err, &prep) != 0)
        return -1;
    return KRTobject_object_show_text(o, root, query, flags, text, len, err);
}

extern "C" int KRTobject_request_show(void *start, const char *const *path, size_t n, void *root,
                                      const char *query, cJSON **out, KRTinfo_err_t *err)
{
    if (!out || (n && !path))
        return -1;
    *out = nullptr;
    Prepared prep(err);
    void *o = nullptr;
    if (resolve(start, path, n, root, &o, err, &prep) != 0)
        return -1;
    return KRTobject_object_show(o, root, query, out, err);
}

extern "C" int KRTobject_request_do(void *start, const char *const *path, size_t n, void *root,
                                    const char *word, KRTinfo_err_t *err)
{
    if (!word || (n && !path))
        return -1;
    Prepared prep(err);
    void *o = nullptr;
    if (resolve(start, path, n, root, &o, err, &prep) != 0)
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref)
        return -1;
    KRTobject_do_fn fn = action_of(ref);
    if (!fn)
        return unsupported(err, "no actions on this object");
    Text t(word);
    return fn(o, err, t.get()) < 0 ? -1 : 0;
}

extern "C" int KRTobject_request_elements_clear(void *start, const char *const *path, size_t n,
                                                void *root, const char *text, KRTinfo_err_t *err)
{
    if (!text || (n && !path))
        return -1;
    Prepared prep(err);
    void *o = nullptr;
    if (resolve(start, path, n, root, &o, err, &prep) != 0)
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref || !is_container(ref->kind) || !ref->elements_clear)
        return unsupported(err, "nothing to clear on this object");
    Text t(text);
    return ref->elements_clear(o, t.get(), err) < 0 ? -1 : 0;
}

extern "C" int KRTobject_request_clear(void *start, const char *const *path, size_t n, void *root,
                                       long idx, KRTinfo_err_t *err)
{
    if (n && !path)
        return -1;
    Prepared prep(err);
    void *o = nullptr;
    if (resolve(start, path, n, root, &o, err, &prep) != 0)
        return -1;
    KRTobject_reflection_t *ref = descriptor_for(o, nullptr);
    if (!ref || !is_container(ref->kind) || !ref->clear)
        return unsupported(err, "nothing to clear on this object");
    /* The families do not range-check the index: the framework does. */
    if (idx < 0 || static_cast<uint64_t>(idx) >= ref->obj_cnt)
        return unsupported(err, "no such element");
    return ref->clear(o, static_cast<int>(idx), err) < 0 ? -1 : 0;
}

/* ---- What a one-shot host runs ------------------------------------------------ */

namespace {

/* A one-shot request's target: look() resolves it and, when it is a
 * container with a prepare, prepares it with the request's text; its gc
 * then runs with the path's when the target ends. */
struct Target {
    Prepared prep;
    Text t;
    void *o = nullptr;
    KRTobject_reflection_t *ref = nullptr;

    Target(KRTinfo_err_t *err, const char *text) : prep(err), t(text) {}

    int look(void *start, const char *const *path, size_t n, void *root, KRTinfo_err_t *err)
    {
        if (n && !path)
            return -1;
        if (resolve(start, path, n, root, &o, err, &prep) != 0)
            return -1;
        ref = descriptor_for(o, nullptr);
        if (!ref)
            return -1;
        if (is_container(ref->kind) && ref->container_prepare) {
            int rc = ref->container_prepare(o, err, t.get());
            prep.add(o, ref);
            if (rc == -1)
                return -1;
        }
        return 0;
    }
};

} // namespace

extern "C" int KRTobject_host_do(void *start, const char *const *path, size_t n, void *root, const char *word,
                                 KRTinfo_err_t *err)
{
    if (!word)
        return -1;
    Target g(err, word);
    if (g.look(start, path, n, root, err) != 0)
        return -1;
    void *o = g.o;
    KRTobject_reflection_t *ref = g.ref;
    KRTobject_do_fn fn = action_of(ref);
    if (!fn)
        return unsupported(err, "no actions on this object");
    return fn(o, err, g.t.get()) < 0 ? -1 : 0;
}

extern "C" int KRTobject_host_elements_clear(void *start, const char *const *path, size_t n, void *root,
                                             const char *text, KRTinfo_err_t *err)
{
    if (!text)
        return -1;
    Target g(err, text);
    if (g.look(start, path, n, root, err) != 0)
        return -1;
    void *o = g.o;
    KRTobject_reflection_t *ref = g.ref;
    if (!is_container(ref->kind) || !ref->elements_clear)
        return unsupported(err, "nothing to clear on this object");
    return ref->elements_clear(o, g.t.get(), err) < 0 ? -1 : 0;
}

extern "C" int KRTobject_host_element_clear(void *start, const char *const *path, size_t n, void *root,
                                            const char *text, const char *name, KRTinfo_err_t *err)
{
    if (!name)
        return -1;
    Target g(err, text);
    if (g.look(start, path, n, root, err) != 0)
        return -1;
    void *o = g.o;
    KRTobject_reflection_t *ref = g.ref;
    if (!is_container(ref->kind) || !ref->clear || !ref->obj)
        return unsupported(err, "nothing to clear on this object");
    long idx = -1;
    if (ref->kind == ARRAY) {
        char *end = nullptr;
        unsigned long v = strtoul(name, &end, 10);
        if (*name >= '0' && *name <= '9' && end && !*end && v < ref->obj_cnt &&
            active(element_at(o, ref, v)))
            idx = static_cast<long>(v);
    } else {
        void *e = find_element(o, ref, name, root);
        for (uint64_t i = 0; e && i < ref->obj_cnt && idx < 0; ++i)
            if (element_at(o, ref, i) == e)
                idx = static_cast<long>(i);
    }
    if (idx < 0)
        return not_found(name, err);
    return ref->clear(o, static_cast<int>(idx), err) < 0 ? -1 : 0;
}

namespace krto {
bool text_element_show(const void *container, uint64_t idx, bool pretty, std::string &out);
}

extern "C" int KRTobject_host_element_create(void *start, const char *const *path, size_t n, void *root,
                                             const char *name, int flags, char **text, size_t *len,
                                             KRTinfo_err_t *err)
{
    if (!name || !text)
        return -1;
    *text = nullptr;
    Target g(err, nullptr);
    if (g.look(start, path, n, root, err) != 0)
        return -1;
    void *o = g.o;
    KRTobject_reflection_t *ref = g.ref;
    if (!is_container(ref->kind) || !ref->create)
        return unsupported(err, "nothing to create in this object");
    const int idx = KRTobject_element_create(o, name, root, err);
    if (idx < 0)
        return -1;
    std::string s;
    if (!text_element_show(o, static_cast<uint64_t>(idx), (flags & KRTOBJECT_TEXT_PRETTY) != 0, s) ||
        !hand_out(s, text, len))
        return -1;
    return idx;
}
