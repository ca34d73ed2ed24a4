// The interposed C library calls below define functions the fortified headers would define inline.
#undef _FORTIFY_SOURCE

#include "platform/RealtimeGuard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#ifndef NDEBUG
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
// Constant-initialised, so every access is a plain thread-pointer load: the interposed calls below
// read it at any point of a thread's life, the loader's own calls during start-up included.
thread_local int tRealtimeDepth = 0;
}  // namespace

RealtimeThreadScope::RealtimeThreadScope() { ++tRealtimeDepth; }
RealtimeThreadScope::~RealtimeThreadScope() { --tRealtimeDepth; }

bool IsRealtimeThread() { return tRealtimeDepth > 0; }

void RealtimeGuardViolation(const char* what) {
    // The thread stops counting as real-time first: the message below is itself stdio output.
    // No allocation: the message goes straight to standard error before the abort.
    tRealtimeDepth = 0;
    std::fputs("real-time guard: ", stderr);
    std::fputs(what, stderr);
    std::fputs(" on the audio thread\n", stderr);
    std::abort();
}

}  // namespace platform

#ifndef NDEBUG
// Debug builds route every allocation and release through the guard. The replacements keep the
// standard semantics otherwise (malloc underneath, bad_alloc on failure).
namespace {
void* GuardedAllocate(std::size_t size) {
    platform::RealtimeGuardCheck("memory allocation");
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* GuardedAllocateAligned(std::size_t size, std::align_val_t align) {
    platform::RealtimeGuardCheck("memory allocation");
    std::size_t a = static_cast<std::size_t>(align);
    if (size == 0) size = a;
    size = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, size)) return p;
    throw std::bad_alloc();
}
// Deleting a null pointer releases nothing and stays allowed.
void GuardedRelease(void* p) {
    if (p) platform::RealtimeGuardCheck("memory release");
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return GuardedAllocate(size); }
void* operator new[](std::size_t size) { return GuardedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return GuardedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return GuardedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t align) { return GuardedAllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return GuardedAllocateAligned(size, align); }
void operator delete(void* p) noexcept { GuardedRelease(p); }
void operator delete[](void* p) noexcept { GuardedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { GuardedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { GuardedRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { GuardedRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { GuardedRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { GuardedRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { GuardedRelease(p); }

// The C library's releasing, locking and file calls, interposed: the program's own definition of a
// C library function comes first in the dynamic linker's search, so these are what the program,
// the C++ library and every shared library call. Each checks the thread and hands the call on to
// the next definition in the search order: the sanitizer runtime's interceptor in a sanitizer build
// (which then calls the C library), the C library's own otherwise.
//
// They run before the sanitizers are ready (the loader releases memory during start-up) and after
// a thread's sanitizer state is gone, so they are not instrumented, and they call nothing
// instrumented until the check has found a marked thread.
#define VELMAR_GUARD_ENTRY __attribute__((no_sanitize("address", "thread", "undefined")))

namespace {

VELMAR_GUARD_ENTRY inline void CheckCall(const char* what) {
    if (platform::tRealtimeDepth > 0) platform::RealtimeGuardViolation(what);
}

// Where the next definition of each interposed function is kept once looked up.
template <auto Function>
void* gNextDefinition = nullptr;

// The next definition of the C library function `name`, looked up once. Threads that race to look
// it up find the same address.
template <class Function>
VELMAR_GUARD_ENTRY Function NextDefinition(void** slot, const char* name) {
    void* next = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!next) {
        next = ::dlsym(RTLD_NEXT, name);
        if (!next) std::abort();
        __atomic_store_n(slot, next, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<Function>(next);
}

// The mode argument of an open call, present only when the call may create a file.
#define VELMAR_OPEN_MODE(flags, last)                                   \
    mode_t mode = 0;                                                    \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                              \
        va_list arguments;                                              \
        va_start(arguments, last);                                      \
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));    \
        va_end(arguments);                                              \
    }

}  // namespace

// The next definition of the function being defined.
#define VELMAR_NEXT(name) NextDefinition<decltype(&::name)>(&gNextDefinition<&::name>, #name)

extern "C" {

// The lookup of a next definition may itself release memory (the loader's last error text), so the
// release is handed on without one: to the sanitizer runtime's interceptor where one is loaded, else
// to the C library's allocator.
void __interceptor_free(void* p) __attribute__((weak));
void __libc_free(void* p);

VELMAR_GUARD_ENTRY void free(void* p) noexcept {
    if (p) CheckCall("memory release");
    if (__interceptor_free) {
        __interceptor_free(p);
    } else {
        __libc_free(p);
    }
}

VELMAR_GUARD_ENTRY int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    CheckCall("blocking lock");
    return VELMAR_NEXT(pthread_mutex_lock)(mutex);
}

VELMAR_GUARD_ENTRY int open(const char* path, int flags, ...) {
    CheckCall("file I/O (open)");
    VELMAR_OPEN_MODE(flags, flags)
    return VELMAR_NEXT(open)(path, flags, mode);
}

VELMAR_GUARD_ENTRY int open64(const char* path, int flags, ...) {
    CheckCall("file I/O (open)");
    VELMAR_OPEN_MODE(flags, flags)
    return VELMAR_NEXT(open64)(path, flags, mode);
}

VELMAR_GUARD_ENTRY int openat(int folder, const char* path, int flags, ...) {
    CheckCall("file I/O (open)");
    VELMAR_OPEN_MODE(flags, flags)
    return VELMAR_NEXT(openat)(folder, path, flags, mode);
}

VELMAR_GUARD_ENTRY int creat(const char* path, mode_t mode) {
    CheckCall("file I/O (open)");
    return VELMAR_NEXT(creat)(path, mode);
}

VELMAR_GUARD_ENTRY FILE* fopen(const char* __restrict path, const char* __restrict how) {
    CheckCall("file I/O (open)");
    return VELMAR_NEXT(fopen)(path, how);
}

VELMAR_GUARD_ENTRY FILE* fopen64(const char* __restrict path, const char* __restrict how) {
    CheckCall("file I/O (open)");
    return VELMAR_NEXT(fopen64)(path, how);
}

VELMAR_GUARD_ENTRY FILE* freopen(const char* __restrict path, const char* __restrict how, FILE* __restrict file) {
    CheckCall("file I/O (open)");
    return VELMAR_NEXT(freopen)(path, how, file);
}

VELMAR_GUARD_ENTRY int close(int fd) {
    CheckCall("file I/O (close)");
    return VELMAR_NEXT(close)(fd);
}

VELMAR_GUARD_ENTRY int fclose(FILE* file) {
    CheckCall("file I/O (close)");
    return VELMAR_NEXT(fclose)(file);
}

VELMAR_GUARD_ENTRY ssize_t read(int fd, void* buffer, size_t bytes) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(read)(fd, buffer, bytes);
}

VELMAR_GUARD_ENTRY ssize_t pread(int fd, void* buffer, size_t bytes, off_t at) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(pread)(fd, buffer, bytes, at);
}

VELMAR_GUARD_ENTRY ssize_t pread64(int fd, void* buffer, size_t bytes, off64_t at) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(pread64)(fd, buffer, bytes, at);
}

VELMAR_GUARD_ENTRY ssize_t readv(int fd, const struct iovec* parts, int count) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(readv)(fd, parts, count);
}

VELMAR_GUARD_ENTRY size_t fread(void* __restrict buffer, size_t size, size_t count, FILE* __restrict file) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(fread)(buffer, size, count, file);
}

VELMAR_GUARD_ENTRY char* fgets(char* __restrict line, int size, FILE* __restrict file) {
    CheckCall("file I/O (read)");
    return VELMAR_NEXT(fgets)(line, size, file);
}

VELMAR_GUARD_ENTRY ssize_t write(int fd, const void* buffer, size_t bytes) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(write)(fd, buffer, bytes);
}

VELMAR_GUARD_ENTRY ssize_t pwrite(int fd, const void* buffer, size_t bytes, off_t at) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(pwrite)(fd, buffer, bytes, at);
}

VELMAR_GUARD_ENTRY ssize_t pwrite64(int fd, const void* buffer, size_t bytes, off64_t at) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(pwrite64)(fd, buffer, bytes, at);
}

VELMAR_GUARD_ENTRY ssize_t writev(int fd, const struct iovec* parts, int count) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(writev)(fd, parts, count);
}

VELMAR_GUARD_ENTRY size_t fwrite(const void* __restrict buffer, size_t size, size_t count, FILE* __restrict file) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(fwrite)(buffer, size, count, file);
}

VELMAR_GUARD_ENTRY int fputs(const char* __restrict text, FILE* __restrict file) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(fputs)(text, file);
}

VELMAR_GUARD_ENTRY int puts(const char* text) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(puts)(text);
}

VELMAR_GUARD_ENTRY int vfprintf(FILE* __restrict file, const char* __restrict format, va_list arguments) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(vfprintf)(file, format, arguments);
}

VELMAR_GUARD_ENTRY int vprintf(const char* __restrict format, va_list arguments) {
    CheckCall("file I/O (write)");
    return VELMAR_NEXT(vprintf)(format, arguments);
}

VELMAR_GUARD_ENTRY int fprintf(FILE* __restrict file, const char* __restrict format, ...) {
    CheckCall("file I/O (write)");
    va_list arguments;
    va_start(arguments, format);
    const int written = VELMAR_NEXT(vfprintf)(file, format, arguments);
    va_end(arguments);
    return written;
}

VELMAR_GUARD_ENTRY int printf(const char* __restrict format, ...) {
    CheckCall("file I/O (write)");
    va_list arguments;
    va_start(arguments, format);
    const int written = VELMAR_NEXT(vprintf)(format, arguments);
    va_end(arguments);
    return written;
}

VELMAR_GUARD_ENTRY int fflush(FILE* file) {
    CheckCall("file I/O (flush)");
    return VELMAR_NEXT(fflush)(file);
}

VELMAR_GUARD_ENTRY int fsync(int fd) {
    CheckCall("file I/O (flush)");
    return VELMAR_NEXT(fsync)(fd);
}

}  // extern "C"
#endif
