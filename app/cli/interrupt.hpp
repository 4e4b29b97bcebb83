// Stopping on SIGINT, SIGTERM and SIGHUP without leaving a half-written
// temporary output file behind.
//
// The handlers remove every temporary that is registered here and end the
// process at once with status 128 + the signal number: a run is stopped
// within moments wherever it is, meshing included, and the file it was going
// to replace stays as it was. Registration costs two signal-mask calls and
// is done by the output file whether or not the handlers are installed, so
// library users who keep their own handlers are not affected.
#ifndef QORCUFRACLS_INTERRUPT_HPP
#define QORCUFRACLS_INTERRUPT_HPP

#include <signal.h>

namespace qorcuda::fractallevelset {

// Installs the handlers; call once from main before any work. A signal that
// is ignored when the program starts (nohup, a background job) stays ignored.
// SIGXFSZ is ignored too: a write past the file-size limit fails instead.
void install_interrupt_handlers();

// Blocks the handled signals in the calling thread for its lifetime. The
// output file holds one while it creates, renames or removes its temporary,
// so a handler never runs on that thread in the middle of it; a handler on
// another thread waits until the step is done.
class interrupt_hold {
public:
    interrupt_hold();
    ~interrupt_hold();
    interrupt_hold(const interrupt_hold&) = delete;
    interrupt_hold& operator=(const interrupt_hold&) = delete;

private:
    sigset_t saved_;  // the caller's signal mask
};

// A slot for one temporary: claim it (holding an interrupt_hold) before
// creating the file, then either mark it live with the file's name, relative
// to the open directory dirfd, or release it. Before renaming or removing a
// live temporary, take it back with temporary_busy and release it after.
// Returns -1 when every slot is taken: the file then works as usual, but an
// interrupt leaves it behind.
int temporary_claim();
void temporary_live(int slot, int dirfd, const char* name);
void temporary_busy(int slot);
void temporary_release(int slot);

} // namespace qorcuda::fractallevelset

#endif
