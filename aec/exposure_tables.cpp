// Row lookup in the exposure tables of aec/exposure_tables.h (the tables themselves are built at
// compile time there). Runs on the thread of the AEC process command; reads constant data only.
#include "aec/exposure_tables.h"

#include "aec/sensor_class.h"

const aec_exposure_row_t *exposure_table_row(uint8_t sensor_ver, int32_t exp_index) {
    const exposure_table_view table = sensor_class_of(sensor_ver).table;
    if (exp_index < 0) exp_index = 0;
    if (exp_index >= table.count) exp_index = table.count - 1;
    return &table.rows[exp_index];
}
