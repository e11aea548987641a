/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * The chip's request table: every driver request with its number, name, code, record size and
 * direction, in one plain C list that the kernel module (kernel/) and the virtual chip (vchip/) both
 * expand, so that every table and counter indexed by request number is sized from it. Macros only:
 * included by the module, by user space (C99 and C++) and by the virtual chip.
 */
#ifndef CORVANT_REQUESTS_H
#define CORVANT_REQUESTS_H

/*
 * X(nr, name, code, size, dir), one line per request, numbers 1 to CORVANT_REQUEST_COUNT in order.
 * Every code says "read, 4 bytes" with type 0x79 (the argument is a pointer); size is that of the
 * record it points to. dir GET: the driver fills the record; SET: the driver consumes it.
 */
#define CORVANT_REQUEST_TABLE(X)					\
	X(0x01, GET_EVENT, 0x80047901u, 16, GET)			\
	X(0x02, GET_LONG_GLACE_STATS, 0x80047902u, 336, GET)		\
	X(0x03, GET_LONG_HIST_STATS, 0x80047903u, 840, GET)		\
	X(0x04, GET_SHORT_GLACE_STATS, 0x80047904u, 336, GET)		\
	X(0x05, GET_SHORT_HIST_STATS, 0x80047905u, 840, GET)		\
	X(0x06, SET_CHANNEL_OFFSET, 0x80047906u, 4, SET)		\
	X(0x07, SET_TONEMAPPING, 0x80047907u, 4, SET)			\
	X(0x08, SET_DISABLE_DEFCOR, 0x80047908u, 4, SET)		\
	X(0x09, SET_CLS, 0x80047909u, 8, SET)				\
	X(0x0a, SET_EXPOSURE, 0x8004790au, 22, SET)			\
	X(0x0b, SET_HDR_METHOD, 0x8004790bu, 8, SET)			\
	X(0x0c, SET_GLACE_CONFIG, 0x8004790cu, 32, SET)		\
	X(0x0d, SET_HDR_MODE, 0x8004790du, 4, SET)			\
	X(0x0e, SET_HDR_MERGE_MODE, 0x8004790eu, 4, SET)		\
	X(0x0f, SET_DEFCOR_LEVEL, 0x8004790fu, 4, SET)

/* The number of requests, and each request's record size by name (CORVANT_SIZE_SET_CLS, ...). */
#define CORVANT_REQUEST_POSITION_(nr, name, code, size, dir) CORVANT_POSITION_##name,
enum corvant_request_positions_ { CORVANT_REQUEST_TABLE(CORVANT_REQUEST_POSITION_) CORVANT_REQUEST_COUNT };
#undef CORVANT_REQUEST_POSITION_

#define CORVANT_REQUEST_SIZE_(nr, name, code, size, dir) CORVANT_SIZE_##name = (size),
enum corvant_request_sizes_ { CORVANT_REQUEST_TABLE(CORVANT_REQUEST_SIZE_) };
#undef CORVANT_REQUEST_SIZE_

/* Numbers run 1, 2, ... in table order, and each code carries its number: checked where used. */
#define CORVANT_REQUEST_WELL_FORMED_(nr, name, code, size, dir)				\
	((nr) == CORVANT_POSITION_##name + 1 && (code) == (0x80047900u | (nr))) &&
#define CORVANT_REQUEST_TABLE_WELL_FORMED \
	(CORVANT_REQUEST_TABLE(CORVANT_REQUEST_WELL_FORMED_) 1)

#endif /* CORVANT_REQUESTS_H */
