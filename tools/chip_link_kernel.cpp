// The corvant kernel module as the simulator's chip: control node calls in place of the virtual
// chip's, the request log in place of its request hook.
#include "chip_link_kernel.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "corvant_client.h"

namespace {

// -1 while no link is open. The functions below share this descriptor and the log position, so
// there is one link at a time.
int ctl_fd = -1;
uint64_t log_next = 0; // first log entry not yet handed to the notes

constexpr uint32_t all_blocks =
    PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE | PELKORII_READY_SHORT_HIST;

} // namespace

// Pass-through goes on before the node is opened and is taken back when opening fails, so a failed
// start leaves the virtual chip as kernel_link_close would.
bool kernel_link_open(std::string *error) {
    vchip_set_passthrough(1);
    ctl_fd = corvant_open_ctl();
    // The descriptor doubles as the error: a negative value is an errno with its sign turned.
    if (ctl_fd < 0) {
        *error = std::string("--device kernel: " CORVANT_CTL_NODE ": ") + strerror(-ctl_fd) +
                 " (is the corvant module loaded?)";
        vchip_set_passthrough(0);
        return false;
    }
    corvant_reset(ctl_fd);
    log_next = 0;
    return true;
}

void kernel_link_close() {
    if (ctl_fd >= 0) close(ctl_fd);
    ctl_fd = -1;
    vchip_set_passthrough(0);
}

// Reads up to 64 entries at a time until a read fails or brings none: 100 waiting entries come as
// 64, then 36, then an empty read ends the loop.
void kernel_link_drain(void (*apply)(const vchip_request_t *request, void *user)) {
    corvant_log_entry entries[64];
    for (;;) {
        // The read gets a copy that it may move, so log_next stays put if it fails and the next
        // drain starts from the same entry.
        uint64_t from = log_next;
        uint32_t count = 0;
        if (corvant_read_log(ctl_fd, &from, entries, 64, &count) != 0 || count == 0) return;
        for (uint32_t i = 0; i < count; ++i) {
            vchip_request_t r;
            memset(&r, 0, sizeof r);
            r.seq = entries[i].seq;
            r.code = entries[i].code;
            r.size = entries[i].size;
            memcpy(r.bytes, entries[i].bytes, sizeof r.bytes);
            r.result = entries[i].result;
            apply(&r, nullptr);
        }
        // Counted from the position the read handed back, which need not be the one asked for.
        log_next = from + count;
    }
}

bool kernel_link_deliver(const pelkorii_stats_t &stats, chip_collect collect) {
    if (corvant_load_stats(ctl_fd, PELKORII_GET_LONG_GLACE_STATS, &stats.long_glace, sizeof stats.long_glace) != 0 ||
        corvant_load_stats(ctl_fd, PELKORII_GET_LONG_HIST_STATS, &stats.long_hist, sizeof stats.long_hist) != 0 ||
        corvant_load_stats(ctl_fd, PELKORII_GET_SHORT_GLACE_STATS, &stats.short_glace, sizeof stats.short_glace) != 0 ||
        corvant_load_stats(ctl_fd, PELKORII_GET_SHORT_HIST_STATS, &stats.short_hist, sizeof stats.short_hist) != 0)
        return false;
    if (collect == CHIP_COLLECT_INLINE) return PelkorII_get_stats(all_blocks, 0, 0, 0) >= 0;
    // The worker reads the four blocks in a fixed order, the short histogram last.
    corvant_ctl_status st;
    // The request count is taken before the events go in. With 7 reads so far the wait is for the
    // 8th; taken afterwards, the count could already include the worker's read, and the wait would
    // run into its time limit.
    if (corvant_get_status(ctl_fd, &st) != 0) return false;
    const uint32_t short_hist = _IOC_NR(PELKORII_GET_SHORT_HIST_STATS);
    if (corvant_inject_events(ctl_fd, all_blocks, 1, nullptr) != 0) return false;
    return corvant_wait_for(ctl_fd, CORVANT_WAIT_REQUESTS_OF, short_hist, st.requests[short_hist] + 1, 10000) == 0;
}
