/*
 * KRTobject.h - the object framework (our stand-in).
 *
 * The framework keeps the library's type catalogue and global callbacks,
 * walks reflection descriptors, and offers the container helpers the
 * library calls. The request engine (query resolution, filters, actions,
 * byte order, JSON) is declared in KRTobject_engine.h.
 */
#ifndef KRT_PLATFORM_KRTOBJECT_H
#define KRT_PLATFORM_KRTOBJECT_H

#include "KRTinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The framework's copy of the library's callbacks record. */
extern KRTobject_callbacks_t KRTobject_clbks;

/* Keeps a copy of *record; 0, or -1 for a NULL record. */
int KRTobject_callbacks_init(const KRTobject_callbacks_t *record);

uint64_t KRTobject_reflection_attr_cnt_get(const KRTobject_reflection_t *ref);
uint64_t KRTobject_reflection_obj_cnt_get(const KRTobject_reflection_t *ref);

/* qsort comparators by name; NULL names sort first. */
int KRTobject_reflection_attr_comparator(const void *a, const void *b);
int KRTobject_reflection_map_element_comparator(const void *a, const void *b);

/* Frees the attribute names, the attribute and child tables; zeroes the
 * counts and pointers it freed. NULL is ignored. */
void KRTobject_reflection_clear(KRTobject_reflection_t *ref);

/* The catalogue entry and descriptor of a type id (NULL when unknown). */
const KRTinfo_type_entry_t *KRTobject_type_entry_get(uint32_t type);
KRTobject_reflection_t *KRTobject_reflection_get(uint32_t type);

/* Frees every allocated element below `object` (list elements, recursively);
 * the object itself stays. */
void KRTobject_clear(void *object);

/* Logs the size of the root's members (flag 12:4). */
void KRTobject_print_size_objects(int level, void *root);

/* Lowest NULL slot of a pointer container, or -1. */
int KRTobject_ANY_LIST_search_first_free_element_idx(void *list);

/* Sorted pointer lists: elements are kept at the front of the slots in the
 * order of the descriptor's compare. The key element is built from the
 * slot record's default_get and name_set with `key`. insert_fast returns
 * the index of the equal element, or opens an empty slot at the sorted
 * place (later elements move up) and returns its index; -1 when the list is
 * full, or the key cannot be built. */
int KRTobject_SORTED_LIST_insert_fast(void *list, const char *key);
int KRTobject_SORTED_LIST_search_element_idx(void *list, const char *key);

/* Type id of the object's parent (0 for none). */
uint32_t KRTobject_parent_type_get(const void *object);
/* True when flag bit 0 of the object is clear. */
int KRTobject_IS_INACTIVE(const void *object);

#ifdef __cplusplus
}
#endif

#endif
