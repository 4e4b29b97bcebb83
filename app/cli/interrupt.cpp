// The interrupt handlers and the table of live temporaries they remove.
//
// Everything the handler touches is a lock-free atomic or a plain buffer
// published through one, and it calls only unlinkat and _exit, both
// async-signal-safe. A slot goes free -> busy -> live -> busy -> free, the
// busy steps taken by the owning thread with the signals blocked in it. A
// handler (necessarily on another thread then) waits out a busy slot, so a
// temporary is never missed while it is being created and never unlinked by
// name after the rename has put it in place; it claims a live slot for
// itself so the owner cannot rename or close the directory underneath it.
#include "cli/interrupt.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace qorcuda::fractallevelset {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

enum slot_state : int { slot_free = 0, slot_busy = 1, slot_live = 2, slot_removing = 3 };

struct temporary_slot {
    std::atomic<int> state{slot_free};
    int dirfd = -1;
    char name[256] = {};
};

constexpr int slot_count = 16;
temporary_slot slots[slot_count];

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals) sigaddset(&set, s);
    return set;
}

extern "C" void on_interrupt(int signo)
{
    for (temporary_slot& t : slots) {
        int st = t.state.load();
        while (st == slot_busy) st = t.state.load();
        if (st == slot_live && t.state.compare_exchange_strong(st, slot_removing)) unlinkat(t.dirfd, t.name, 0);
    }
    _exit(128 + signo);
}

} // namespace

void install_interrupt_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sa.sa_mask = handled_set();  // one handler at a time per thread
    for (int s : handled_signals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
    // A write past the file-size limit (ulimit -f) then fails with EFBIG
    // like any other write, and the output is removed, instead of the
    // signal ending the process with its temporary left behind.
    signal(SIGXFSZ, SIG_IGN);
}

interrupt_hold::interrupt_hold()
{
    const sigset_t set = handled_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

interrupt_hold::~interrupt_hold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

int temporary_claim()
{
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (slots[i].state.compare_exchange_strong(expected, slot_busy)) return i;
    }
    return -1;
}

void temporary_live(int slot, int dirfd, const char* name)
{
    if (slot < 0) return;
    temporary_slot& t = slots[slot];
    t.dirfd = dirfd;
    strncpy(t.name, name, sizeof t.name - 1);
    t.name[sizeof t.name - 1] = '\0';
    t.state.store(slot_live);
}

void temporary_busy(int slot)
{
    if (slot < 0) return;
    // A handler that claimed the slot is about to end the process.
    for (int expected = slot_live; !slots[slot].state.compare_exchange_weak(expected, slot_busy); expected = slot_live) {
    }
}

void temporary_release(int slot)
{
    if (slot >= 0) slots[slot].state.store(slot_free);
}

} // namespace qorcuda::fractallevelset
