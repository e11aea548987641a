/*
 * Public interface of libzylcamera_pelkoriiproc.so: the records exchanged with the camera stack and
 * the chip's driver, the exported entry points and the exported data. Compiles as C99 and as C++.
 * Every record keeps its byte layout on every ABI; the C++ build checks each one right below it.
 */
#ifndef PELKORII_PROC_H
#define PELKORII_PROC_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* Layout checks: static_assert in C++, a negative array size in C. */
#ifdef __cplusplus
#define PELKORII_LAYOUT(cond) static_assert(cond, #cond)
extern "C" {
#else
#define PELKORII_LAYOUT(cond) extern int pelkorii_layout_check_[(cond) ? 1 : -1]
#endif

#if defined(__GNUC__)
#define PELKORII_API __attribute__((visibility("default")))
#else
#define PELKORII_API
#endif

/* ---------------------------------------------------------------------------------------------
 * Fixed numbers of the system
 * ------------------------------------------------------------------------------------------- */

#define PELKORII_DEVICE_PATH "/dev/corvant0"

enum { PIPE_LONG = 0, PIPE_SHORT = 1 };

enum {
    PELKORII_ZONE_ROWS = 6,
    PELKORII_ZONE_COLS = 8,
    PELKORII_ZONES = 48,
    PELKORII_ZONE_WIDTH = 244,
    PELKORII_ZONE_HEIGHT = 180,
    PELKORII_ZONE_PIXELS = 43920,
    PELKORII_HIST_BINS = 64,
    PELKORII_CAMERA_HIST_BINS = 256
};
PELKORII_LAYOUT(PELKORII_ZONES == PELKORII_ZONE_ROWS * PELKORII_ZONE_COLS);
PELKORII_LAYOUT(PELKORII_ZONE_PIXELS == PELKORII_ZONE_WIDTH * PELKORII_ZONE_HEIGHT);

/* Ready-mask bits of a driver event. */
enum {
    PELKORII_READY_LONG_GLACE = 0x100,
    PELKORII_READY_LONG_HIST = 0x200,
    PELKORII_READY_SHORT_GLACE = 0x10000,
    PELKORII_READY_SHORT_HIST = 0x20000
};

/* Driver requests: type byte 0x79, read direction, size field 4 (the argument is a pointer). */
#define PELKORII_IOC_TYPE 0x79u
#define PELKORII_IOC(nr) (0x80000000u | (4u << 16) | (PELKORII_IOC_TYPE << 8) | (uint32_t)(nr))

#define PELKORII_GET_EVENT PELKORII_IOC(0x01)
#define PELKORII_GET_LONG_GLACE_STATS PELKORII_IOC(0x02)
#define PELKORII_GET_LONG_HIST_STATS PELKORII_IOC(0x03)
#define PELKORII_GET_SHORT_GLACE_STATS PELKORII_IOC(0x04)
#define PELKORII_GET_SHORT_HIST_STATS PELKORII_IOC(0x05)
#define PELKORII_SET_CHANNEL_OFFSET PELKORII_IOC(0x06)
#define PELKORII_SET_TONEMAPPING PELKORII_IOC(0x07)
#define PELKORII_SET_DISABLE_DEFCOR PELKORII_IOC(0x08)
#define PELKORII_SET_CLS PELKORII_IOC(0x09)
#define PELKORII_SET_EXPOSURE PELKORII_IOC(0x0a)
#define PELKORII_SET_HDR_METHOD PELKORII_IOC(0x0b)
#define PELKORII_SET_GLACE_CONFIG PELKORII_IOC(0x0c)
#define PELKORII_SET_HDR_MODE PELKORII_IOC(0x0d)
#define PELKORII_SET_HDR_MERGE_MODE PELKORII_IOC(0x0e)
#define PELKORII_SET_DEFCOR_LEVEL PELKORII_IOC(0x0f)

PELKORII_LAYOUT(PELKORII_GET_EVENT == 0x80047901u);
PELKORII_LAYOUT(PELKORII_SET_DEFCOR_LEVEL == 0x8004790fu);

/* Commands of the processing interface. */
enum {
    PELKORII_PROC_CMD_THREAD_LAUNCH = 0,
    PELKORII_PROC_CMD_THREAD_RELEASE = 1,
    PELKORII_PROC_CMD_UPDATE_3A = 2,
    PELKORII_PROC_CMD_AEC = 4
};
enum {
    PELKORII_PROC_GET_STATS = 0,
    PELKORII_PROC_GET_HDR_EV_RATIO = 1,
    PELKORII_PROC_GET_HDR_MERGE_MODE = 2
};
enum {
    PELKORII_PROC_SET_AEC_EXP = 1,
    PELKORII_PROC_SET_AWB_GAIN_INFO = 2,
    PELKORII_PROC_SET_SENSOR_INFO = 10,
    PELKORII_PROC_SET_COLOR_TEMP_INFO = 11,
    PELKORII_PROC_SET_HDR_AEC_EXP = 12,
    PELKORII_PROC_SET_HIST_DATA = 14,
    PELKORII_PROC_SET_FOCUS_VALUE = 15
};

/* ---------------------------------------------------------------------------------------------
 * Records of the processing interface
 * ------------------------------------------------------------------------------------------- */

/* The camera stack's own auto-exposure result for one frame (44 bytes). */
typedef struct aec_input_t {
    uint32_t cur_line_cnt;  /* long line count the camera stack applied */
    float cur_real_gain;    /* total gain of that exposure, 1.0 is unity */
    uint32_t unread_8;      /* passed along, never read */
    uint32_t Pre_luma;      /* only logged */
    uint32_t AEC_stable;    /* non-zero: the camera stack's AEC has settled */
    int32_t fps;            /* frame rate in 1/256 frames per second */
    uint32_t linesPerFrame; /* sensor lines per frame */
    int32_t antibanding;    /* 1: 120 Hz flicker, 2: 100 Hz, other: off */
    int32_t exp_index;      /* row of the exposure table of the applied exposure */
    uint32_t light_code;    /* light-source code of the scene */
    uint8_t Flicker;        /* non-zero: mains flicker detected */
    uint8_t afd_ready;      /* non-zero: the indoor/outdoor decision may run */
    uint8_t sensor_ver;     /* selects the sensor class */
    uint8_t unread_43;      /* passed along, never read */
} aec_input_t;
PELKORII_LAYOUT(sizeof(aec_input_t) == 44);
PELKORII_LAYOUT(offsetof(aec_input_t, cur_real_gain) == 4);
PELKORII_LAYOUT(offsetof(aec_input_t, Pre_luma) == 12);
PELKORII_LAYOUT(offsetof(aec_input_t, AEC_stable) == 16);
PELKORII_LAYOUT(offsetof(aec_input_t, fps) == 20);
PELKORII_LAYOUT(offsetof(aec_input_t, linesPerFrame) == 24);
PELKORII_LAYOUT(offsetof(aec_input_t, antibanding) == 28);
PELKORII_LAYOUT(offsetof(aec_input_t, exp_index) == 32);
PELKORII_LAYOUT(offsetof(aec_input_t, light_code) == 36);
PELKORII_LAYOUT(offsetof(aec_input_t, Flicker) == 40);
PELKORII_LAYOUT(offsetof(aec_input_t, afd_ready) == 41);
PELKORII_LAYOUT(offsetof(aec_input_t, sensor_ver) == 42);

/* The in/out record of the AEC command (48 bytes). Bytes named unused_* are neither read nor written. */
typedef struct aec_result_t {
    uint32_t long_line;           /* long exposure, sensor lines */
    uint32_t short_line;          /* short exposure, sensor lines */
    float gain;                   /* total gain shared by both exposures */
    float final_long_multiplier;  /* multiplier of the long exposure */
    float final_short_multiplier; /* short-exposure digital gain multiplier of the table row */
    uint8_t unused_20[8];
    uint8_t hdr_search_active; /* 1 while the HDR search or its step-back owns the exposure */
    uint8_t unused_29[7];
    uint8_t is_outdoor; /* the outdoor flag at the end of the cycle */
    uint8_t unused_37[3];
    float index_adjust; /* correction of the camera stack's exposure index, in table rows */
    uint8_t aec_retry;  /* 1 after a monitor retry or a switch to outdoor in state 4 */
    uint8_t hdr_stable; /* 1 from the settling of the search until the step-back has finished */
    uint8_t unused_46[2];
} aec_result_t;
PELKORII_LAYOUT(sizeof(aec_result_t) == 48);
PELKORII_LAYOUT(offsetof(aec_result_t, short_line) == 4);
PELKORII_LAYOUT(offsetof(aec_result_t, gain) == 8);
PELKORII_LAYOUT(offsetof(aec_result_t, final_long_multiplier) == 12);
PELKORII_LAYOUT(offsetof(aec_result_t, final_short_multiplier) == 16);
PELKORII_LAYOUT(offsetof(aec_result_t, hdr_search_active) == 28);
PELKORII_LAYOUT(offsetof(aec_result_t, is_outdoor) == 36);
PELKORII_LAYOUT(offsetof(aec_result_t, index_adjust) == 40);
PELKORII_LAYOUT(offsetof(aec_result_t, aec_retry) == 44);
PELKORII_LAYOUT(offsetof(aec_result_t, hdr_stable) == 45);

/* Session parameter block (56 bytes): copied whole; only the AEC input is read. */
typedef struct pelkorii_proc_params_t {
    uint32_t unread_0;
    aec_input_t aec_input;
    uint32_t unread_48;
    uint32_t unread_52;
} pelkorii_proc_params_t;
PELKORII_LAYOUT(sizeof(pelkorii_proc_params_t) == 56);
PELKORII_LAYOUT(offsetof(pelkorii_proc_params_t, aec_input) == 4);
PELKORII_LAYOUT(offsetof(pelkorii_proc_params_t, unread_48) == 48);

/* Session slot (64 bytes), one per handle. */
typedef struct pelkorii_proc_ctrl_t {
    uint32_t handle;
    pelkorii_proc_params_t params;
    uint32_t hdr_ev_ratio; /* long / short of the last AEC result, 0 when short is 0 */
} pelkorii_proc_ctrl_t;
PELKORII_LAYOUT(sizeof(pelkorii_proc_ctrl_t) == 64);
PELKORII_LAYOUT(offsetof(pelkorii_proc_ctrl_t, params) == 4);
PELKORII_LAYOUT(offsetof(pelkorii_proc_ctrl_t, hdr_ev_ratio) == 60);

/* Process record (112 bytes). */
typedef struct pelkorii_proc_process_t {
    uint32_t cmd;
    uint32_t unread_4;
    aec_result_t result;           /* written in place by command 4 */
    pelkorii_proc_params_t params; /* copied into the slot by every process call */
} pelkorii_proc_process_t;
PELKORII_LAYOUT(sizeof(pelkorii_proc_process_t) == 112);
PELKORII_LAYOUT(offsetof(pelkorii_proc_process_t, result) == 8);
PELKORII_LAYOUT(offsetof(pelkorii_proc_process_t, params) == 56);

/* Set record (60 bytes): the type, then argument word n (1 to 14) in words[n - 1]. */
typedef struct pelkorii_proc_set_t {
    uint32_t type;
    uint32_t words[14];
} pelkorii_proc_set_t;
PELKORII_LAYOUT(sizeof(pelkorii_proc_set_t) == 60);
PELKORII_LAYOUT(offsetof(pelkorii_proc_set_t, words) == 4);

/* ---------------------------------------------------------------------------------------------
 * Driver records (the driver's wire format)
 * ------------------------------------------------------------------------------------------- */

typedef struct pelkorii_event_t {
    uint32_t ready_mask; /* PELKORII_READY_* bits */
    uint32_t unused[3];
} pelkorii_event_t;
PELKORII_LAYOUT(sizeof(pelkorii_event_t) == 16);

/* Glace block of one pipe (336 bytes): 6 rows by 8 columns of zones, zone = row * 8 + column. */
typedef struct glace_stats_t {
    uint8_t GlaceStatsRedMean[6][8];
    uint8_t GlaceStatsGreenMean[6][8];
    uint8_t GlaceStatsBlueMean[6][8];
    uint32_t GlaceStatsNbOfSaturatedPixels[6][8];
} glace_stats_t;
PELKORII_LAYOUT(sizeof(glace_stats_t) == 336);
PELKORII_LAYOUT(offsetof(glace_stats_t, GlaceStatsGreenMean) == 48);
PELKORII_LAYOUT(offsetof(glace_stats_t, GlaceStatsBlueMean) == 96);
PELKORII_LAYOUT(offsetof(glace_stats_t, GlaceStatsNbOfSaturatedPixels) == 144);

/* Extremes of one colour's histogram (24 bytes); the padding is never read. */
typedef struct hist_extremes_t {
    uint16_t DarkestBin;
    uint16_t pad_2;
    uint32_t DarkestCount;
    uint16_t BrightestBin;
    uint16_t pad_10;
    uint32_t BrightestCount;
    uint16_t HighestBin;
    uint16_t pad_18;
    uint32_t HighestCount;
} hist_extremes_t;
PELKORII_LAYOUT(sizeof(hist_extremes_t) == 24);
PELKORII_LAYOUT(offsetof(hist_extremes_t, DarkestCount) == 4);
PELKORII_LAYOUT(offsetof(hist_extremes_t, BrightestBin) == 8);
PELKORII_LAYOUT(offsetof(hist_extremes_t, BrightestCount) == 12);
PELKORII_LAYOUT(offsetof(hist_extremes_t, HighestBin) == 16);
PELKORII_LAYOUT(offsetof(hist_extremes_t, HighestCount) == 20);

/* Histogram block of one pipe (840 bytes). HistStatsRedDarkestBin is HistStatsRed.DarkestBin. */
typedef struct hist_stats_t {
    uint32_t HistStatsRedBin[64];
    uint32_t HistStatsGreenBin[64];
    uint32_t HistStatsBlueBin[64];
    hist_extremes_t HistStatsRed;
    hist_extremes_t HistStatsGreen;
    hist_extremes_t HistStatsBlue;
} hist_stats_t;
PELKORII_LAYOUT(sizeof(hist_stats_t) == 840);
PELKORII_LAYOUT(offsetof(hist_stats_t, HistStatsGreenBin) == 256);
PELKORII_LAYOUT(offsetof(hist_stats_t, HistStatsBlueBin) == 512);
PELKORII_LAYOUT(offsetof(hist_stats_t, HistStatsRed) == 768);
PELKORII_LAYOUT(offsetof(hist_stats_t, HistStatsGreen) == 792);
PELKORII_LAYOUT(offsetof(hist_stats_t, HistStatsBlue) == 816);

/* Statistics record (2352 bytes): both Glace blocks first, then both histogram blocks. */
typedef struct pelkorii_stats_t {
    glace_stats_t long_glace;
    glace_stats_t short_glace;
    hist_stats_t long_hist;
    hist_stats_t short_hist;
} pelkorii_stats_t;
PELKORII_LAYOUT(sizeof(pelkorii_stats_t) == 2352);
PELKORII_LAYOUT(offsetof(pelkorii_stats_t, short_glace) == 336);
PELKORII_LAYOUT(offsetof(pelkorii_stats_t, long_hist) == 672);
PELKORII_LAYOUT(offsetof(pelkorii_stats_t, short_hist) == 1512);

/* Glace configuration of one pipe (16 bytes), sent byte for byte. */
typedef struct glace_config_t {
    uint8_t bytes[16];
} glace_config_t;
PELKORII_LAYOUT(sizeof(glace_config_t) == 16);

typedef struct glace_config_pair_t {
    glace_config_t long_config;
    glace_config_t short_config;
} glace_config_pair_t;
PELKORII_LAYOUT(sizeof(glace_config_pair_t) == 32);
PELKORII_LAYOUT(offsetof(glace_config_pair_t, short_config) == 16);

typedef struct cls_config_t {
    uint32_t cls_enable;
    uint32_t cls_colortemp;
} cls_config_t;
PELKORII_LAYOUT(sizeof(cls_config_t) == 8);

typedef struct hdr_method_config_t {
    uint32_t hdr_method;
    uint32_t hdr_code;
} hdr_method_config_t;
PELKORII_LAYOUT(sizeof(hdr_method_config_t) == 8);

/* Exposure record of PELKORII_SET_EXPOSURE (22 bytes, eleven u16, no padding). */
typedef struct aec_exp_info_t {
    uint16_t lines_0;  /* exp_lines_0, low 16 bits */
    uint16_t lines_1;  /* exp_lines_1, low 16 bits */
    uint16_t gain0[3]; /* mantissa of the gain */
    uint16_t gain1[3]; /* mantissa of base / divisor */
    uint16_t gain2[3]; /* mantissa of base * multiplier */
} aec_exp_info_t;
PELKORII_LAYOUT(sizeof(aec_exp_info_t) == 22);
PELKORII_LAYOUT(offsetof(aec_exp_info_t, gain0) == 4);
PELKORII_LAYOUT(offsetof(aec_exp_info_t, gain1) == 10);
PELKORII_LAYOUT(offsetof(aec_exp_info_t, gain2) == 16);

/* One row of an exposure table (12 bytes). */
typedef struct aec_exposure_row_t {
    uint32_t line_count;    /* exposure in sensor lines */
    float gain_x256;        /* analogue gain times 256, a whole number */
    float short_multiplier; /* digital gain multiplier of the short exposure */
} aec_exposure_row_t;
PELKORII_LAYOUT(sizeof(aec_exposure_row_t) == 12);
PELKORII_LAYOUT(offsetof(aec_exposure_row_t, gain_x256) == 4);
PELKORII_LAYOUT(offsetof(aec_exposure_row_t, short_multiplier) == 8);

/* Parameters of one zone vote of the video HDR search. */
typedef struct hdr_search_param_t {
    uint32_t zone_pixels;
    int8_t step_max;
    int8_t step_min;
    int8_t pipe;
    const uint32_t *sat_counts;
    int8_t zone_count;
} hdr_search_param_t;

/* ---------------------------------------------------------------------------------------------
 * Device context. Field order and widths are fixed; the offsets in the comments hold where thread
 * identifiers, mutexes and condition variables take 4 bytes (the phone). Zero-filled when created.
 * ------------------------------------------------------------------------------------------- */

typedef struct pelkorii_start_values_t {
    uint32_t v28;
    uint16_t v32;
    uint16_t v34;
    uint16_t v36;
    uint8_t v38;
    uint8_t v39;
} pelkorii_start_values_t;
PELKORII_LAYOUT(sizeof(pelkorii_start_values_t) == 12);

typedef struct pelkorii_ctrl_t {
    int32_t fd;                           /* 0: device descriptor, negative when not open */
    pthread_t thread;                     /* 4: the worker, (pthread_t)-1 when there is none */
    pthread_cond_t thread_cond;           /* 8: signalled when the worker has started */
    pthread_mutex_t thread_lock;          /* 12: guards thread_ready */
    int32_t thread_ready;                 /* 16 */
    int32_t pelkorii_proc_terminate_fd[2]; /* 20: read end, 24: write end; -1 when closed */
    pelkorii_start_values_t start_values; /* 28 */
    pelkorii_stats_t stats;               /* 40: the live statistics record */
    pthread_mutex_t stats_lock;           /* 2392: guards stats */
    float exp_gain;                       /* 2396 */
    float exp_gain_mul;                   /* 2400 */
    float exp_gain_div;                   /* 2404 */
    float exp_gain_base;                  /* 2408 */
    uint32_t exp_lines_0;                 /* 2412 */
    uint32_t exp_lines_1;                 /* 2416 */
    uint8_t exp_flag;                     /* 2420 */
    pthread_mutex_t exp_lock;             /* 2424: guards 2396 to 2420 and pre_defcor_level */
    uint8_t unused_2428[4];
    uint8_t start_byte; /* 2432 */
    uint8_t unused_2433[7];
    uint8_t hdr_merge_state; /* 2440 */
    uint8_t unused_2441[3];
    int32_t pre_defcor_level; /* 2444: defcor level last sent, -1 for none */
} pelkorii_ctrl_t;
PELKORII_LAYOUT(sizeof(pthread_t) != 4 || offsetof(pelkorii_ctrl_t, thread) == 4);
PELKORII_LAYOUT(sizeof(pthread_t) != 4 || offsetof(pelkorii_ctrl_t, thread_cond) == 8);
PELKORII_LAYOUT(sizeof(pthread_t) != 4 || sizeof(pthread_cond_t) != 4 || sizeof(pthread_mutex_t) != 4 ||
                (offsetof(pelkorii_ctrl_t, thread_ready) == 16 &&
                 offsetof(pelkorii_ctrl_t, pelkorii_proc_terminate_fd) == 20 &&
                 offsetof(pelkorii_ctrl_t, start_values) == 28 && offsetof(pelkorii_ctrl_t, stats) == 40 &&
                 offsetof(pelkorii_ctrl_t, stats_lock) == 2392 && offsetof(pelkorii_ctrl_t, exp_gain) == 2396 &&
                 offsetof(pelkorii_ctrl_t, exp_lines_0) == 2412 && offsetof(pelkorii_ctrl_t, exp_flag) == 2420 &&
                 offsetof(pelkorii_ctrl_t, exp_lock) == 2424 && offsetof(pelkorii_ctrl_t, start_byte) == 2432 &&
                 offsetof(pelkorii_ctrl_t, hdr_merge_state) == 2440 &&
                 offsetof(pelkorii_ctrl_t, pre_defcor_level) == 2444 && sizeof(pelkorii_ctrl_t) == 2448));
/* Fields between two thread types keep their distances on every ABI. */
PELKORII_LAYOUT(offsetof(pelkorii_ctrl_t, exp_lines_0) - offsetof(pelkorii_ctrl_t, exp_gain) == 16);
PELKORII_LAYOUT(offsetof(pelkorii_ctrl_t, stats) - offsetof(pelkorii_ctrl_t, start_values) == 12);

/* ---------------------------------------------------------------------------------------------
 * Exported data
 * ------------------------------------------------------------------------------------------- */

PELKORII_API extern pelkorii_ctrl_t *pelkoriiCtrl;
PELKORII_API extern pelkorii_stats_t *pelkorStats;
PELKORII_API extern glace_config_t ZylLongGlaceConfig;
PELKORII_API extern glace_config_t ZylShortGlaceConfig;
PELKORII_API extern uint32_t short_deflick_linecount;

PELKORII_API extern uint8_t video_hdr_search_state;
PELKORII_API extern uint32_t video_hdr_pre_long;
PELKORII_API extern uint32_t video_hdr_pre_short;
PELKORII_API extern uint32_t video_hdr_final_long;
PELKORII_API extern uint32_t video_hdr_final_short;
PELKORII_API extern uint32_t video_hdr_long_adjust;
PELKORII_API extern uint32_t video_hdr_short_adjust;
PELKORII_API extern uint32_t video_hdr_long_uint;
PELKORII_API extern uint32_t video_hdr_short_uint;
PELKORII_API extern uint8_t video_hdr_long_direction;
PELKORII_API extern uint8_t video_hdr_short_direction;
PELKORII_API extern float video_hdr_search_multiplier_start;
PELKORII_API extern float video_hdr_search_multiplier_end;
PELKORII_API extern float video_hdr_search_multiplier_adjust;
PELKORII_API extern uint8_t video_hdr_search_multiplier_dir;

/* ---------------------------------------------------------------------------------------------
 * Entry points. The processing interface and the exposure setters run on the camera stack's threads;
 * the functions marked "Worker" on the statistics worker; the exposure control inside the AEC
 * command, on its caller's thread, one cycle at a time.
 *
 * Threads. All sessions share one device context, one worker and one AEC state, so these rules hold
 * across all sessions, not only within one:
 * - create, init and destroy of any session overlap no other call into the library;
 * - process 0 (launch) and 1 (release) overlap neither each other nor init and destroy, and
 *   process 0 (which resets the AEC state) no AEC command;
 * - process 4 (the AEC command) and the exposure-control functions run on one thread at a time,
 *   never beside process 0, init or destroy; likewise set type 12, one at a time;
 * - get types 0 to 2, set types 1, 2, 6, 10, 11, 13, 14 and 15, process 2,
 *   pelkorii_set_hdr_roi_info and the dumps may run on any thread at any time between init and
 *   destroy.
 * ZylLongGlaceConfig and ZylShortGlaceConfig are read when the worker starts (change them before
 * process 0); short_deflick_linecount may be written at any time; the video_hdr_ variables belong to
 * the AEC command: read or write them only between AEC commands.
 *
 * Null pointers: every entry point refuses a null record or output and changes nothing. Those with
 * an int result then return -1, but pelkorii_check_line_ratio_bound 0 (it did not act) and
 * zyl_algo_hdr_exposure_control and zyl_algo_hdr_detail_search 0 (no vote); void ones just return.
 * The untyped arguments of pelkorii_thread_launch, pelkorii_thread and pelkorii_update_3A_params,
 * and the record and short line count of zyl_fuzzy_gain_control, are never read and may be null;
 * pelkorii_dump_glace_stats answers a wrong pipe (0) before it looks at its arrays.
 * ------------------------------------------------------------------------------------------- */

/* Processing interface */
/* New session in a free slot (0 to 6): its handle, or 0. */
PELKORII_API uint32_t pelkorii_proc_interface_create(void);
/* Copies the init record, creates the device context and opens the device: 0 or -1. */
PELKORII_API int32_t pelkorii_proc_init(uint32_t handle, const pelkorii_proc_params_t *init);
/* Frees the session and tears down the device context shared by all sessions. */
PELKORII_API void pelkorii_proc_interface_destroy(uint32_t handle);
/* Commands 0 launch, 1 release, 2 nothing, 4 one AEC cycle (3 new exposure, 1 held); -1 refused. */
PELKORII_API int32_t pelkorii_proc_process(uint32_t handle, pelkorii_proc_process_t *cmd);
/* Types 0 statistics, 1 HDR EV ratio, 2 merge state into *out: 0, or -1. */
PELKORII_API int32_t pelkorii_proc_get_params(uint32_t handle, uint32_t type, void *out);
/* Passes the record's words to the target of its type: the target's result, 0, or -1. */
PELKORII_API int32_t pelkorii_proc_set_params(uint32_t handle, const pelkorii_proc_set_t *cmd);
/* The slot's long / short ratio, read under stats_lock: 0, or -1. */
PELKORII_API int pelkorii_proc_get_hdr_ev_ratio(uint32_t *out, pelkorii_proc_ctrl_t *slot);
/* The context's merge state byte, read under stats_lock: 0, or -1. */
PELKORII_API int pelkorii_proc_get_hdr_merge_mode(uint8_t *out);
/* Copies the live statistics record under stats_lock: 0, or -1. */
PELKORII_API int pelkorii_proc_get_stats(pelkorii_stats_t *out);

/* Device layer */
/* Creates the device context and pelkorStats and opens the device (replacing a context): 0 or -1. */
PELKORII_API int pelkorii_init(void);
/* Stops the worker, closes the device, frees both blocks: the release result, -1 without a context. */
PELKORII_API int pelkorii_destroy(void);
/* Stops and joins the worker: 0, the join error, or -1 without a context. */
PELKORII_API int pelkorii_thread_release(void);
/* Starts the worker and waits until it is ready: 0, -1, or an error number. */
PELKORII_API int pelkorii_thread_launch(void *arg);
/* The worker thread's loop; ends on the termination word. */
PELKORII_API void *pelkorii_thread(void *arg);
/* Worker side of the start handshake: 0, or -1 without a context. */
PELKORII_API int pelkorii_thread_ready_signal(void);
/* Worker: reads the blocks ready_mask names into the live record; the last read result. */
PELKORII_API int PelkorII_get_stats(uint32_t ready_mask, uint32_t word1, uint32_t word2, uint32_t word3);
/* Worker: sends both Glace configurations. */
PELKORII_API void PelkorII_set_glace_config(void);
/* AEC cycle: steps the merge mode by 25 up or down, sent on change. */
PELKORII_API void PelkorII_set_HDR_mode_config(uint8_t step_up);
/* Sends a tonemapping strength on change, unless the debugging overrides are on. */
PELKORII_API void pelkorII_set_tonemapping(uint32_t strength);
/* Worker: sends the changed "persist.pelkorii." overrides: the last request result, 0, or -1. */
PELKORII_API int PelkorII_set_IQ(void);
/* A gain in 8.8 fixed point, low 16 bits; 0 for negative gains. */
PELKORII_API uint16_t pelkorii_float_to_mantissa_gain(float gain);
/* Sends one exposure record to the chip: 0, or -1. */
PELKORII_API int pelkorii_set_aec_exp_info(uint32_t lines_at_2, uint32_t lines_at_0, float gain, float gain_base,
                                           float gain_mul, float gain_div);
/* Words 1 to 14 of set type 12; words 8 to 11 carry f32 bit patterns. Stored, sent one call later. */
PELKORII_API int pelkorii_set_hdr_aec_exp(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5,
                                          uint32_t w6, uint32_t w7, uint32_t w8, uint32_t w9, uint32_t w10,
                                          uint32_t w11, uint32_t w12, uint32_t w13, uint32_t w14);
/* Words 1 to 14 of set type 1: word 1 the defcor metric, words 13 and 14 the two thresholds. */
PELKORII_API int pelkorii_set_aec_exp(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6,
                                      uint32_t w7, uint32_t w8, uint32_t w9, uint32_t w10, uint32_t w11,
                                      uint32_t w12, uint32_t w13, uint32_t w14);
/* The five below accept their argument, do nothing and return 0. */
PELKORII_API int pelkorii_set_awb_gain_info(uint32_t arg);
PELKORII_API int pelkorii_update_aec_awb_params(void);
PELKORII_API int pelkorii_set_sensor_info(uint32_t arg);
PELKORII_API int pelkorii_set_color_temp_info(uint32_t arg);
PELKORII_API int pelkorii_update_3A_params(void *slot);

/* Exposure control */
/* One AEC cycle on the slot's input: 3 new exposure, 1 held, -1 unknown state or refused input (a NaN,
 * infinite or negative cur_real_gain or a negative fps; nothing changes). */
PELKORII_API int pelkorii_aec_algorithm(pelkorii_proc_ctrl_t *slot, aec_result_t *result);
/* One paced step of the long/short move toward the target in *result. */
PELKORII_API void pelkorii_aec_adjust(aec_result_t *result);
/* Scales *gain by the brightness of the camera histogram (margin times -1 to +1). */
PELKORII_API void zyl_fuzzy_gain_control(float *gain, aec_result_t *result, uint32_t *short_line, float ratio,
                                         float margin);
/* Sends strength 10 * long / short for ratios 1 to 5; not called by the library. */
PELKORII_API void zyl_calculate_tonemapping_strength(uint32_t long_line, uint32_t short_line);
/* Fills *result from the last exposure and clears the per-cycle flags. */
PELKORII_API void pelkorii_aec_init(aec_result_t *result);
/* Puts the HDR state machine back at its start; reads the AEC debug gate. */
PELKORII_API void pelkorii_proc_reset_aec_state(void);
/* Doubles the voting weights of the zones under the ROI: always 1. */
PELKORII_API int pelkorii_set_hdr_roi_info(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t enable);
/* Stores the focus value: 0. */
PELKORII_API int pelkorii_set_focus_value(uint32_t value);
/* One pipe's saturation vote: 1, -1 or 0. */
PELKORII_API int zyl_algo_hdr_detail_search(const hdr_search_param_t *param);
/* One search step of both EV steps: 0 when both pipes are done, 2 while they move. */
PELKORII_API int zyl_algo_hdr_exposure_control(const pelkorii_stats_t *stats);
/* Sets the EV steps at the start of a search. */
PELKORII_API void zyl_algo_hdr_exposure_reset(uint32_t long_line, uint32_t short_line);
/* Moves the exposure onto whole flicker periods, the gain the other way. */
PELKORII_API void pelkorii_de_flicker(uint32_t *long_line, uint32_t *short_line, float *gain, int32_t fps,
                                      uint32_t lines_per_frame, int32_t antibanding, uint8_t sensor_ver);
/* pelkorii_de_flicker on a result record with the frame values. */
PELKORII_API void pelkorii_deflicker(aec_input_t frame, aec_result_t *result);
/* Clamps gain and line counts to the sensor class's limits. */
PELKORII_API void pelkorii_check_bound_cap(float *gain, aec_result_t *result, uint32_t *short_line,
                                           aec_input_t frame);
/* Takes over the camera stack's exposure, short line count from the table row. */
PELKORII_API void pelkorii_new_aec_algorithm_op(aec_input_t frame, aec_result_t *result);
/* Keeps long / short at 16 or below: 1 when it acted, else 0. */
PELKORII_API int pelkorii_check_line_ratio_bound(aec_result_t *result, uint32_t *short_line);
/* Stores the 256-bin camera histogram: 0, or -1 for a null address. */
PELKORII_API int pelkorii_set_hist_data(const uint32_t *hist256);
/* The 15 % bin, mean bin and 85 % bin of the stored histogram. */
PELKORII_API void pelkorii_hdr_merge_hist(uint32_t *min, uint32_t *average, uint32_t *max);

/* Diagnostics */
/* Log the long or the short pipe of a statistics record (66 info lines); null logs nothing. */
PELKORII_API void dump_long_hist(const pelkorii_stats_t *stats);
PELKORII_API void dump_short_hist(const pelkorii_stats_t *stats);
/* Logs one pipe's weights and the caller's zone arrays: 0, or -1 for a missing array. */
PELKORII_API int pelkorii_dump_glace_stats(const uint8_t *green_mean, const uint32_t *saturated,
                                           const double *quantity, uint32_t pipe);

#ifdef __cplusplus
}
#endif

#undef PELKORII_LAYOUT
#endif /* PELKORII_PROC_H */
