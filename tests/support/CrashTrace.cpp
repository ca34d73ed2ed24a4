// A test process that crashes prints where: the signal and the return addresses of the crashing
// thread, each as the module and its offset, which addr2line turns into a line of a build of the
// same commit. A crash that shows only on a loaded CI machine is otherwise reported as a bare
// "SegFault" with nothing to go on. The sanitizer builds keep their own, richer reports.
//
// The report is written on a signal stack of the thread's own, so that a stack overflow is reported
// too. A new thread starts without one, so every thread of the process gets its own here, where all
// of them are made (ours, the C++ library's and every library's): thread creation is interposed and
// each thread's start sets up its stack, which is freed when the thread ends.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <new>

#include <signal.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Room for the report: the handler, the unwinder and the symbol lookup of 64 frames.
constexpr size_t kSignalStackBytes = 1 << 16;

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
        // The main thread's signal stack; the other threads' are made as they start.
        static char stack[kSignalStackBytes];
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

// The calling thread's signal stack while the thread lives: set when made, taken away and freed as
// the thread ends (after its other thread-local objects, which were made after it).
class ThreadSignalStack {
public:
    ThreadSignalStack() {
        void* memory = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t alternate{};
        alternate.ss_sp = memory;
        alternate.ss_size = kSignalStackBytes;
        if (sigaltstack(&alternate, nullptr) == 0)
            mMemory = memory;
        else
            ::munmap(memory, kSignalStackBytes);
    }
    ~ThreadSignalStack() {
        if (!mMemory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        ::munmap(mMemory, kSignalStackBytes);
    }
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* mMemory = nullptr;
};

// What a new thread is to run, handed from its creator.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* StartWithSignalStack(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    thread_local ThreadSignalStack stack;
    return start.routine(start.argument);
}

}  // namespace

// Every thread of the process is made here: this definition comes before the C library's, which it
// hands the call on to.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!next) return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start) return EAGAIN;
    const int result = next(thread, attributes, &StartWithSignalStack, start);
    if (result != 0) delete start;
    return result;
}

#endif
