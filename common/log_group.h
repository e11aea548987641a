// Log groups of the library: each group has a tag and a mask byte, and every line goes through the one
// gate below. Used on every thread; the mask bytes are read atomically because the worker logs too.
#pragma once

#include <cstdint>

enum log_priority : int { LOG_PRIO_DEBUG = 3, LOG_PRIO_INFO = 4, LOG_PRIO_ERROR = 6 };

struct log_group {
    const char *tag;
    uint8_t *mask; // 0x80 while not fetched; bit 0x2 debug, 0x4 info, 0x10 error
};

// True when the group's mask opens lines of this priority. While the stored byte has its top bit set,
// the mask is fetched through __zyllog_init_mask(tag, -1, mask) for this line.
bool log_group_open(const log_group &group, int prio);

// Device layer: tag "PelkorII_proc", its own mask byte.
void device_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Processing interface: tag "Pelkor_AEC", its own mask byte.
void interface_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The exposure code's log gate, defined in common/log_group.cpp. aec_log_mask: the group's mask byte,
// 0x80 until fetched (written only by __zyllog_init_mask, if it caches). aec_debug_level: the value of
// "persist.pelkorii.aec.debug", written atomically by pelkorii_proc_reset_aec_state at worker start and
// read atomically before every debug line of the exposure code, on any thread.
extern uint8_t aec_log_mask;
extern int32_t aec_debug_level;

// Exposure code: tag "Pelkor_AEC" with aec_log_mask. Debug lines also need aec_debug_level above 0
// (the AEC debug gate); info and error lines need only the mask.
bool aec_log_open(int prio);
void aec_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
