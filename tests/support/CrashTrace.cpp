// A test process that crashes prints where: the signal and the return addresses of the crashing
// thread, each as the module and its offset, which addr2line turns into a line of a build of the
// same commit. A crash that shows only on a loaded CI machine is otherwise reported as a bare
// "SegFault" with nothing to go on. The sanitizer builds keep their own, richer reports.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <csignal>
#include <cstring>
#include <initializer_list>

#include <signal.h>

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Straight to the kernel: the real-time guard wraps write(), and the crash may be on the audio thread.
void WriteText(const char* text) {
    const long ignored = ::syscall(SYS_write, STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnCrash(int signal) {
    WriteText("\n*** test process crashed: ");
    WriteText(signal == SIGSEGV ? "SIGSEGV" : signal == SIGBUS ? "SIGBUS" : signal == SIGFPE ? "SIGFPE" : "SIGILL");
    WriteText("; return addresses (addr2line -f -C -e <test executable> <offset>):\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The default action ends the process with the signal, as the test runner expects.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct CrashTrace {
    CrashTrace() {
        // The first call loads the unwinder; inside the handler it could not allocate.
        void* frame[1];
        ::backtrace(frame, 1);
        // Its own stack, so that a stack overflow is reported too.
        static char stack[1 << 16];
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = sizeof stack;
        sigaltstack(&alternate, nullptr);
        struct sigaction action {};
        action.sa_handler = OnCrash;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
    }
};

const CrashTrace gCrashTrace;

}  // namespace

#endif
