// Declarations of the exported functions of the interface families that
// the host calls (the library has no public header for them).
#pragma once

#include "KRTinfo.h"

#include <cstddef>

extern "C" {
int KRTinfo_cpus_utilization_create_cpu(void *slot, const void *ptr, size_t size, void *parent) noexcept;
int KRTinfo_cpus_utilization_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_cpus_utilization_filter_init(void *filter, char *str) noexcept;
int KRTinfo_cpus_utilization_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_cpu_utilization_name_get(void *o) noexcept;
int KRTinfo_cpu_utilization_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_processes_create_process(void *processes, const void *ptr, size_t size, KRTinfo_err_t *err) noexcept;
int KRTinfo_processes_search_process_by_pid(void *processes, int pid) noexcept;
int KRTinfo_processes_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_processes_filter_init(void *filter, char *str) noexcept;
int KRTinfo_processes_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_process_name_get(void *o) noexcept;
int KRTinfo_process_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_sysinfo_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_sysinfo_convert_byteorder(void *o, int order) noexcept;

int KRTinfo_iuvs_search_iuv(void *o, const void *ptr, size_t size) noexcept;
int KRTinfo_iuvs_create(void *o, const char *name, void *root, KRTinfo_err_t *err) noexcept;
char *KRTinfo_iuv_name_get(void *iuv) noexcept;
void KRTinfo_iuv_name_set(void *iuv, const char *name) noexcept;
int KRTinfo_interfaces_create_interface(void *slot, const void *desc, size_t size, void *parent) noexcept;
int KRTinfo_tunnels_create_tunnel(void *slot, const void *desc, size_t size, void *parent) noexcept;
char *KRTinfo_interface_name_get(void *o) noexcept;
char *KRTinfo_tunnel_name_get(void *o) noexcept;
int KRTinfo_interfaces_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_interfaces_filter_init(void *filter, char *str) noexcept;
int KRTinfo_interfaces_filter_is_filtered_object(void *filter, void *o) noexcept;
int KRTinfo_tunnels_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_tunnels_filter_init(void *filter, char *str) noexcept;
int KRTinfo_tunnels_filter_is_filtered_object(void *filter, void *o) noexcept;
int KRTinfo_interface_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_tunnel_convert_byteorder(void *o, int order) noexcept;

int KRTinfo_interfaces_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_interfaces_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_tunnels_stats_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_tunnels_stats_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_tunnels_stats_filter_init(void *filter, char *str) noexcept;
int KRTinfo_tunnels_stats_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_interface_stats_name_get(void *o) noexcept;
int KRTinfo_interface_stats_convert_byteorder(void *o, int order) noexcept;

int KRTinfo_multilinks_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_multilinks_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_multilink_convert_byteorder(void *o, int order) noexcept;

int KRTinfo_modems_create_modem(void *slot, const void *ptr, size_t size, void *parent) noexcept;
int KRTinfo_modems_clear(void *o, int idx, KRTinfo_err_t *err) noexcept;
int KRTinfo_modems_filter_init(void *filter, char *str) noexcept;
int KRTinfo_modems_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_modem_name_get(void *o) noexcept;

int KRTinfo_hdds_smart_data_prepare(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_hdds_smart_data_gc(void *o, KRTinfo_err_t *err, char *str) noexcept;
int KRTinfo_hdds_smart_data_filter_init(void *filter, char *str) noexcept;
int KRTinfo_hdds_smart_data_filter_is_filtered_object(void *filter, void *o) noexcept;
char *KRTinfo_hdd_smart_data_name_get(void *o) noexcept;
int KRTinfo_hdd_smart_data_convert_byteorder(void *o, int order) noexcept;
int KRTinfo_hdd_smart_data_default(void *o, void *root, KRTinfo_err_t *err) noexcept;
}

#include "KRTinfo_object.h"
#include "KRTobject.h"

#include <gtest/gtest.h>

namespace if_test {
/* Frees the tables of every descriptor built in the process at the end of
 * the run, as KRTinfo_fini does, so the leak check sees only real leaks. */
class DescriptorTables : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (uint32_t id = 1; id < KRTINFO_CATALOGUE_LEN; ++id)
            if (const KRTinfo_type_entry_t *e = krt::catalogue_entry(id))
                KRTobject_reflection_clear(e->reflection_init());
    }
};
inline ::testing::Environment *const kDescriptorTables =
    ::testing::AddGlobalTestEnvironment(new DescriptorTables);
} // namespace if_test
