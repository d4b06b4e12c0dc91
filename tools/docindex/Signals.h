// How signals end docindex, and, in the test copy of the tool only, the
// crash test's fault hook.
#ifndef DOCINDEX_SIGNALS_H
#define DOCINDEX_SIGNALS_H

namespace docindex::cli {

// SIGINT, SIGTERM and SIGHUP (unless the parent left them ignored, as nohup
// and background jobs do) remove the temporary files of a build in progress
// and then end docindex by the same signal, so that its parent sees what
// ended it. A closed pipe (SIGPIPE) ends it the same way, quietly, as grep
// does, whatever the parent left the signal at.
void installSignalHandlers();

#ifdef VELBRIN_TEST_HOOKS
// DOCINDEX_FAULT_AT=N ends the process at the N-th step of writing its
// output (creates, writes, fsyncs, renames: base/OutputSteps.h), with
// DOCINDEX_FAULT_SIGNAL (KILL by default, or INT, TERM or HUP). For the
// crash test, in the copy of the tool built for it (docindex-hooks); throws
// std::runtime_error for a value it cannot take.
void armFaultHookFromEnvironment();
#else
// The shipped tool has no hook: nothing in the environment can arm one.
inline void armFaultHookFromEnvironment() {}
#endif

}  // namespace docindex::cli

#endif
