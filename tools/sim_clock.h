// The simulator's virtual clock for the library's worker thread. While it runs, the pauses and time
// limits of every thread but the simulator's own (the library's worker: usleep, nanosleep, poll
// with a time limit) follow simulated time: the worker still runs on its thread and does its pass,
// pause and wait, but a 1 ms pause ends when the simulator has moved its clock 1 ms on, not after
// 1 ms of real time. The simulator's thread moves the clock and waits until every such thread is
// waiting again, so the worker's passes fall at the same place between frames in every run. The
// definitions of those libc names live in the simulator's programs only, never in the library;
// while the clock is stopped they pass every call on unchanged. Every wait on the clock, the
// simulator's included, spins for at most 1 ms of real time before it blocks (unless the run turns
// that off), so that a hand-over between the two threads does not cost a thread wake-up when the
// other side is quick. Either way the waits end at the same places: only real time differs.
#pragma once

#include <cstdint>

// Starts the clock at t_s seconds with the calling thread as the one that moves it. The thread
// that calls start, advance, settle and stop must be the same. spin false: every wait blocks at
// once, for a process that has no processor to spare (a sweep runs one per core).
void sim_clock_start(double t_s, bool spin = true);

// Back to real time: every thread waiting on the clock goes on at once.
void sim_clock_stop();

// Moves simulated time to t_s (never back). Pauses and time limits that end on the way end in their
// order, each followed by a wait until every thread on the clock is waiting again; the pauses that
// end last are waited for by the next call on the clock instead (a thread coming out of its pause
// goes back to its poll, which nothing else sees), so the simulator renders meanwhile.
void sim_clock_advance_to(double t_s);

// Waits until at least `threads` threads have waited on the clock and all of them wait now. Returns
// false after ten seconds of real time without that (a thread that never comes back to wait).
bool sim_clock_settle(uint32_t threads);

// The caller is about to make a descriptor ready that a thread polls on the clock: every thread
// waiting in a poll counts as woken from now on, so that a settle that follows waits for it to have
// run and come back to wait, without first waiting to see it leave.
void sim_clock_expect_wake();

// Simulated time in seconds, and 1 while the clock runs.
double sim_clock_now();
int sim_clock_running();
