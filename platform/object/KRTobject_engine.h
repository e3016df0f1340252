/*
 * KRTobject_engine.h - the object framework's request engine (our stand-in).
 *
 * What the host uses to serve one request on the tree the library lays out:
 * resolve a path, prepare, filter, serialise and clean up; run actions;
 * create elements; convert a copy for a peer of another byte order; write
 * and read objects as JSON (cJSON).
 *
 * Descriptors. The engine finds an object's descriptor and size from the
 * type id in its header: ids below the catalogue's length through the
 * library's catalogue, higher ids through types registered here with
 * KRTobject_type_register. A host or a test that has types of its own (test
 * fixtures, a benchmark's tables) registers them once; the engine then
 * treats them exactly like the library's. Registered ids must lie at or
 * above the catalogue's length (357), so they never shadow a library type.
 *
 * Paths are arrays of segments, never one string split at "/": element
 * names contain "/" ("gigabitethernet 1/0/1"). A segment names a member of
 * a MAP, or an element of a container (found by the container's search
 * operation when it has one, else by its elements' display names). When a
 * path goes through a container that has a prepare operation, that prepare
 * runs with "all" first (its elements exist only after it), and its gc runs
 * at the end of the request.
 *
 * Query text. NULL means "everything": the target's prepare gets "all" and
 * no filter applies. Any other text goes to prepare and, for a container,
 * to its type's filter_init; the engine hands the families a private
 * writable copy that lives for the whole request.
 *
 * Results: 0 success, -1 failure (the error record holds the text, or is
 * empty when nobody wrote one), -2 soft failure (the output is there but
 * incomplete; the error record says why).
 *
 * Error records passed in must be set up by the caller (text empty, end at
 * its start); KRTobject_err_init does that.
 */
#ifndef KRT_PLATFORM_KRTOBJECT_ENGINE_H
#define KRT_PLATFORM_KRTOBJECT_ENGINE_H

#include "KRTinfo.h"

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types outside the catalogue ------------------------------------------ */

/* Registers a type by a catalogue-form entry (id, size, reflection init,
 * init; default, names optional) and, when the type is filtered, its static
 * filter record. 0; -1 for a NULL entry or reflection init, a size below
 * the header, an id inside the catalogue or one already registered. */
int KRTobject_type_register(const KRTinfo_type_entry_t *entry, void *filter);
/* Removes a registered type (no-op for an unknown id). */
void KRTobject_type_unregister(uint32_t id);
/* The object size of a type id (catalogue or registered); 0 when unknown. */
uint64_t KRTobject_type_size_get(uint32_t type);
/* The static filter record of a type: the registered one, else the
 * library's KRTinfo_obj_filter_get; NULL when the type has none. */
void *KRTobject_type_filter_get(uint32_t type);

/* ---- Requests ------------------------------------------------------------- */

void KRTobject_err_init(KRTinfo_err_t *err);

/* The object that `path` names below `start` (no prepare, no gc: for
 * objects laid out in place). 0 and *out; -1 after the not-found answer. */
int KRTobject_path_resolve(void *start, const char *const *path, size_t n, void *root,
                           void **out, KRTinfo_err_t *err);

/* show: resolve, prepare, filter, serialise into *out (an object for MAP
 * and OBJECT, an array for containers; the caller deletes it), gc.
 * `root` is what search, create and alloc receive (usually `start`). */
int KRTobject_request_show(void *start, const char *const *path, size_t n, void *root,
                           const char *query, cJSON **out, KRTinfo_err_t *err);
/* The same on an object in hand: prepare, filter, serialise, gc. */
int KRTobject_object_show(void *o, void *root, const char *query, cJSON **out,
                          KRTinfo_err_t *err);

/* do: the action word goes to the target's do operation (OBJECT slot 3,
 * MAP slot 4, container slot 15). */
int KRTobject_request_do(void *start, const char *const *path, size_t n, void *root,
                         const char *word, KRTinfo_err_t *err);
/* elements_clear of a container with the selection text. */
int KRTobject_request_elements_clear(void *start, const char *const *path, size_t n, void *root,
                                     const char *text, KRTinfo_err_t *err);
/* clear of slot `idx` of a container; an index outside 0..N-1 fails
 * without calling the family. */
int KRTobject_request_clear(void *start, const char *const *path, size_t n, void *root, long idx,
                            KRTinfo_err_t *err);

/* Creates an element keyed `name` in a container on the host's behalf:
 * the container's create, then its private (or the slot record's
 * name_set) with the name. The slot index, or -1. */
int KRTobject_element_create(void *container, const char *name, void *root, KRTinfo_err_t *err);

/* ---- What a one-shot host runs ---------------------------------------------- */

/* A host that serves one request in a fresh process has no earlier prepare
 * to rely on: these forms prepare the target container with the same text
 * first (when it has a prepare), then act, then run its gc, so an action
 * that works on what the prepare filled never reports success for entries
 * it did not look at. */
int KRTobject_host_do(void *start, const char *const *path, size_t n, void *root, const char *word,
                      KRTinfo_err_t *err);
int KRTobject_host_elements_clear(void *start, const char *const *path, size_t n, void *root,
                                  const char *text, KRTinfo_err_t *err);
/* Clears one element: prepare with `text` (NULL: "all"), the element whose
 * name is `name` (in an ARRAY: whose slot index is the number `name`), the
 * container's clear on its slot, gc. -1 with "object NAME not found" when
 * no element has that name. */
int KRTobject_host_element_clear(void *start, const char *const *path, size_t n, void *root,
                                 const char *text, const char *name, KRTinfo_err_t *err);

/* Creates an element named `name` in the container `path` names (its
 * prepare first, as above, with "all"; its gc at the end) through
 * KRTobject_element_create, and writes the new element as show writes a
 * container element, with its "idx", into *text (malloc'd, terminated;
 * flags: KRTOBJECT_TEXT_PRETTY). The slot index, or -1 (the library's text
 * in err, or none). */
int KRTobject_host_element_create(void *start, const char *const *path, size_t n, void *root,
                                  const char *name, int flags, char **text, size_t *len,
                                  KRTinfo_err_t *err);

/* ---- Byte order ------------------------------------------------------------ */

/* A deep copy of an object: list elements are copied too and every parent
 * link inside the copy points into the copy. Free with KRTobject_copy_free.
 * NULL on allocation failure or an unknown type. */
void *KRTobject_copy(const void *o);
void KRTobject_copy_free(void *copy);

/* Converts `o` in place for a peer of byte order `order` (1234: nothing to
 * do): declared attributes by their value types, then the type's
 * convert_byteorder, then members and elements, recursively. Headers are
 * never converted, and converting twice restores the record. Meant for a
 * copy: never call it on the live tree. 0, or -1 for a NULL/unknown object. */
int KRTobject_convert_byteorder(void *o, int order);
/* KRTobject_copy + KRTobject_convert_byteorder; NULL on failure. */
void *KRTobject_byteorder_copy(const void *o, int order);

/* ---- JSON ------------------------------------------------------------------ */

/* Representation of an object: attributes by name (64-bit integers as exact
 * numbers), members as nested objects, containers as arrays of their active
 * elements, each with its "name" (and "idx", its slot, in an ARRAY). A type
 * without attributes or members carries its payload as hex under "raw".
 * NULL on failure. */
cJSON *KRTobject_json_create(const void *o);

/* Fills the cJSON object `json` with the representation of `o` (a container
 * puts its elements under "elements"). `reference` is the object's initial
 * state: when given it must be of the same type; the representation is
 * written in full so that KRTobject_json_parse rebuilds the object exactly
 * from an initial one; integers beyond 2^53 are written as decimal strings,
 * so the document survives cJSON_Print and cJSON_Parse (which reads numbers
 * as doubles) exactly. `level` and `flags` must be 0. 0 / -1. */
int KRTobject_json_fill_full(const void *o, const void *reference, int level, cJSON *json,
                             int flags);

/* ---- JSON text and views ----------------------------------------------------- */

/* A host's view of a record that declares no attributes: named fields read
 * from the packed record in place of its "raw" hex. `offset` counts from
 * the start of the record (inside an entry of a repeated field, from the
 * entry's start); `width` is the size of one value and `type` its value
 * type (ATTR_*). A field with `sub` and `count` 0 is a group: the `sub_n`
 * fields of `sub` shown in line, their offsets counted from the group's
 * (a counter block shared by several records). A field with `count` > 1 is an array: of `count` values
 * `stride` bytes apart (0: `width`), or, with `sub`, of entries described
 * by the `sub_n` fields of `sub`, shown as objects with their "index";
 * entries whose fields are all zero are left out. */
typedef struct KRTobject_view_field_s {
    const char *name;
    uint32_t offset;
    uint32_t width;
    uint8_t type;
    uint32_t count;
    uint32_t stride;
    const struct KRTobject_view_field_s *sub;
    size_t sub_n;
} KRTobject_view_field_t;

/* Registers the view of a type (the table must outlive its use); the text
 * output shows it in place of "raw", or after the attributes and members
 * of a record that has them (the fields it keeps beside them). 0, or -1 for an empty table or a field
 * without a name. A second registration of a type replaces the first. */
int KRTobject_view_register(uint32_t type, const KRTobject_view_field_t *fields, size_t n);
void KRTobject_view_unregister(uint32_t type);

#define KRTOBJECT_TEXT_PRETTY 1

/* show, written as JSON text straight from the records into *text (a
 * terminated malloc'd buffer, free() it; *len its length): the same shape
 * and values as KRTobject_request_show, with the registered views in place
 * of "raw". flags: KRTOBJECT_TEXT_PRETTY. Results as for show. */
int KRTobject_request_show_text(void *start, const char *const *path, size_t n, void *root,
                                const char *query, int flags, char **text, size_t *len,
                                KRTinfo_err_t *err);
int KRTobject_object_show_text(void *o, void *root, const char *query, int flags, char **text,
                               size_t *len, KRTinfo_err_t *err);

/* Rebuilds `o` from a representation: attributes by name (unknown keys are
 * ignored), members by name, ARRAY elements at their "idx", list elements
 * created in order through KRTobject_element_create with their "name".
 * 0, or -1 on the first value that does not parse or element that cannot be
 * created (what was rebuilt before stays). */
int KRTobject_json_parse(void *o, const cJSON *json, void *root);

#ifdef __cplusplus
}
#endif

#endif
