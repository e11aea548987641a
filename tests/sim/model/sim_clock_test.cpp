// The virtual clock: another thread's pauses and poll time limits end when the simulator moves the
// clock, in their order and never by real time; a ready descriptor still ends a poll at once; the
// simulator's own thread and a stopped clock keep real time.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sim_clock.h"

namespace {

// A thread that pauses 1 ms per pass, as the library's worker does, and counts its passes.
struct pauser {
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    void run() {
        thread = std::thread([this] {
            while (!stop.load()) {
                usleep(1000);
                passes.fetch_add(1);
            }
        });
    }
};

} // namespace

TEST(VirtualClock, PausesEndAsSimulatedTimeMovesAndNotBefore) {
    sim_clock_start(0.0);
    pauser p;
    p.run();
    ASSERT_TRUE(sim_clock_settle(1));
    // However long real time runs, a stopped clock ends no pause.
    usleep(20000); // the simulator's own thread keeps real time
    EXPECT_EQ(p.passes.load(), 0);
    struct Step {
        double to_s;
        int passes;
    };
    const Step steps[] = {{0.0005, 0}, {0.001, 1}, {0.0105, 10}, {0.0105, 10}, {0.250, 250}};
    for (const Step &s : steps) {
        sim_clock_advance_to(s.to_s);
        // The last pause to end is waited for by the next call on the clock.
        ASSERT_TRUE(sim_clock_settle(1));
        EXPECT_EQ(p.passes.load(), s.passes) << s.to_s;
    }
    EXPECT_NEAR(sim_clock_now(), 0.250, 1e-12);
    p.stop.store(true);
    sim_clock_stop(); // back to real time: the pause in progress ends
    p.thread.join();
    EXPECT_EQ(sim_clock_running(), 0);
}

// The states a thread waiting on the clock can be found in when the simulator acts: still spinning,
// blocked after its spin (a real pause of 20 ms first: the simulator's thread keeps real time), or on
// a clock started without spinning.
namespace {
struct waiter_case {
    const char *name;
    bool spin;
    useconds_t real_us_before_acting;
};
const waiter_case waiter_cases[] = {{"spinning", true, 0}, {"blocked", true, 20000}, {"not spinning", false, 0}};
} // namespace

// A poll on the clock first spins (at most 1 ms of real time) and then blocks, or blocks at once on a
// clock started without spinning: each way of ending it must work from every state. The simulator's
// thread keeps real time, so a real pause of 20 ms before it acts finds the poller blocked, none
// finds it still spinning.
TEST(VirtualClock, APollEndsOnReadinessAtOnceAndOnItsLimitInSimulatedTime) {
    for (const waiter_case &c : waiter_cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        sim_clock_start(1.0, c.spin);
        std::atomic<int> result{-2};
        std::thread poller([&] {
            pollfd fds[1] = {{ends[0], POLLIN, 0}};
            result.store(poll(fds, 1, 500));
            // Second wait: ended by the descriptor.
            result.store(poll(fds, 1, 500) * 10 + ((fds[0].revents & POLLIN) != 0 ? 1 : 0));
        });
        ASSERT_TRUE(sim_clock_settle(1));
        usleep(c.real_us_before_acting);
        sim_clock_advance_to(1.499);
        EXPECT_EQ(result.load(), -2); // the limit has not come in simulated time
        sim_clock_advance_to(1.5);
        ASSERT_TRUE(sim_clock_settle(1));
        EXPECT_EQ(result.load(), 0); // timed out, nothing ready
        usleep(c.real_us_before_acting);
        ASSERT_EQ(write(ends[1], "x", 1), 1);
        poller.join();
        EXPECT_EQ(result.load(), 11);
        sim_clock_stop();
        close(ends[0]);
        close(ends[1]);
    }
}

// The simulator's announced wake (expect_wake, then the descriptor made ready) and its settle that
// waits for the poller's pass, from a poller still spinning and from one that has blocked (or never
// spun): the settle returns only once the pass has run and the thread waits again.
TEST(VirtualClock, AnAnnouncedWakeIsWaitedForUntilThePollerWaitsAgain) {
    for (const waiter_case &c : waiter_cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        sim_clock_start(0.0, c.spin);
        std::atomic<int> passes{0};
        std::atomic<bool> stop{false};
        std::thread poller([&] {
            while (!stop.load()) {
                pollfd fds[1] = {{ends[0], POLLIN, 0}};
                if (poll(fds, 1, 500) > 0) {
                    char byte;
                    EXPECT_EQ(read(ends[0], &byte, 1), 1);
                    passes.fetch_add(1);
                }
                usleep(1000);
            }
        });
        ASSERT_TRUE(sim_clock_settle(1));
        double t = 0.0;
        for (int frame = 1; frame <= 3; ++frame) {
            t += 1.0 / 30;
            sim_clock_advance_to(t); // ends the 1 ms pause of the pass before
            usleep(c.real_us_before_acting);
            sim_clock_expect_wake();
            ASSERT_EQ(write(ends[1], "x", 1), 1);
            ASSERT_TRUE(sim_clock_settle(1));
            EXPECT_EQ(passes.load(), frame);
        }
        stop.store(true);
        sim_clock_stop();
        poller.join();
        close(ends[0]);
        close(ends[1]);
    }
}

TEST(VirtualClock, AStoppedClockPassesCallsThrough) {
    pollfd none[1] = {{-1, 0, 0}};
    EXPECT_EQ(poll(none, 1, 1), 0);
    EXPECT_EQ(usleep(1), 0);
    EXPECT_EQ(sim_clock_running(), 0);
}
