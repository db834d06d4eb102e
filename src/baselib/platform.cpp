#include "baselib/platform.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <cerrno>
#include <cfenv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

namespace {

constexpr int trapped_exceptions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr std::size_t altstack_bytes = 128 * 1024;
// A fault this close below (or just above) the lowest address of a thread's
// stack is taken for a stack overflow.
constexpr std::uintptr_t overflow_below = 1024 * 1024;
constexpr std::uintptr_t overflow_above = 64 * 1024;

// Per-thread state, trivially destructible so that the signal handlers can
// read it without running any initialiser.
thread_local bool tls_armed = false;           // traps unmasked by thread_fp_setup
thread_local char* tls_altstack = nullptr;     // owned: our alternate signal stack
thread_local std::uintptr_t tls_stack_low = 0; // lowest address of the thread's stack
thread_local char tls_errtext[256];

// Gives the alternate signal stack back when its thread ends.
struct altstack_release
{
    ~altstack_release()
    {
        if (!tls_altstack) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(tls_altstack);
        tls_altstack = nullptr;
    }
};
thread_local altstack_release tls_altstack_release;

std::once_flag handlers_installed;

unsigned fpe_trap_code(int si_code)
{
    switch (si_code) {
    case FPE_FLTDIV:
        return SEHmapper::fp_divide_by_zero;
    case FPE_FLTINV:
        return SEHmapper::fp_invalid;
    case FPE_FLTOVF:
        return SEHmapper::fp_overflow;
    case FPE_FLTUND:
        return SEHmapper::fp_underflow;
    case FPE_FLTRES:
        return SEHmapper::fp_inexact;
    case FPE_INTDIV:
        return SEHmapper::int_divide_by_zero;
    case FPE_INTOVF:
        return SEHmapper::int_overflow;
    default:
        return static_cast<unsigned>(si_code); // reported as an unknown trap
    }
}

void write_all(int fd, const char* text, std::size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

// The kernel hands the handler a fresh floating-point state with every
// exception masked; re-arm this thread's traps, then throw from the trapping
// instruction (the build unwinds through signal frames).
void translate_fpe(int si_code)
{
    TraceGuard tg("platform::on_fpe");
    unsigned code = fpe_trap_code(si_code);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (tls_armed) feenableexcept(trapped_exceptions);
    SEHmapper::translate(code);
}

// SIGFPE: only a signal raised by a trapping instruction (si_code > 0) is
// translated. One sent by kill, raise or sigqueue arrives between any two
// instructions, where nothing may be thrown: it is noted on standard error
// (with async-signal-safe calls only) and otherwise ignored.
void on_fpe(int, siginfo_t* info, void*)
{
    if (info->si_code > 0) translate_fpe(info->si_code);
    const int saved = errno;
    char msg[80] = "SIGFPE sent by process ";
    std::size_t len = std::strlen(msg);
    char digits[16];
    int nd = 0;
    unsigned long pid = info->si_pid > 0 ? static_cast<unsigned long>(info->si_pid) : 0;
    do {
        digits[nd++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid != 0 && nd < 16);
    while (nd > 0)
        msg[len++] = digits[--nd];
    const char tail[] = " ignored: not a floating-point trap\n";
    std::memcpy(msg + len, tail, sizeof tail - 1);
    len += sizeof tail - 1;
    write_all(STDERR_FILENO, msg, len);
    errno = saved;
}

// SIGSEGV, SIGBUS and stack overflow: memory can no longer be trusted, so the
// fault is reported to stderr and the debug logs and the process ends. No
// traceback entry is pushed here: the stack may be the thing that overflowed.
void on_fatal(int sig, siginfo_t* info, void*)
{
    unsigned code = SEHmapper::access_violation;
    auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (sig == SIGSEGV && tls_stack_low != 0 && addr < tls_stack_low + overflow_above &&
        addr + overflow_below >= tls_stack_low)
        code = SEHmapper::stack_overflow;
    char textbuf[48];
    const char* text = SEHmapper::text(code, textbuf, sizeof textbuf);
    threadinfo* rec = threadinfo::current();
    const char* trace = rec && rec->stack ? rec->stack->traceback_n(10) : "";
    char msg[tracestack::text_capacity + 128];
    int n = std::snprintf(msg, sizeof msg, "SEHmapper(%x) in thread %d\n%s\n%s\n", code,
                          rec ? rec->slot : 0, text, trace);
    if (n < 0) n = 0;
    if (n >= (int)sizeof msg) n = sizeof msg - 1;
    write_all(STDERR_FILENO, msg, static_cast<std::size_t>(n));
    FILE* logs[2] = {rec ? rec->dbf : nullptr, thread_table.main_debug};
    for (int i = 0; i < 2; ++i) {
        FILE* f = logs[i];
        if (!f || f == stderr || (i == 1 && f == logs[0])) continue;
        std::fputs(msg, f);
        std::fflush(f);
    }
    std::abort();
}

void install_handlers()
{
    TraceGuard tg("platform::install_handlers");
    struct sigaction fpe
    {
    };
    fpe.sa_sigaction = on_fpe;
    sigemptyset(&fpe.sa_mask);
    fpe.sa_flags = SA_SIGINFO | SA_NODEFER; // a second trap must be delivered too
    struct sigaction fatal
    {
    };
    fatal.sa_sigaction = on_fatal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    if (sigaction(SIGFPE, &fpe, nullptr) != 0 || sigaction(SIGSEGV, &fatal, nullptr) != 0 ||
        sigaction(SIGBUS, &fatal, nullptr) != 0)
        rt_exception::raise_uncle_fmt("Can't install the trap handlers: %s", std::strerror(errno));
}

// An alternate signal stack lets the fault handler run after a stack overflow.
// A stack that someone else installed for this thread is kept.
void setup_altstack()
{
    TraceGuard tg("platform::setup_altstack");
    if (tls_altstack) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    char* mem = static_cast<char*>(std::malloc(altstack_bytes));
    if (!mem) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = altstack_bytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(mem);
        return;
    }
    tls_altstack = mem;
    (void)&tls_altstack_release; // constructs the releaser for this thread
}

void record_stack_bounds()
{
    TraceGuard tg("platform::record_stack_bounds");
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0)
        tls_stack_low = reinterpret_cast<std::uintptr_t>(low);
    pthread_attr_destroy(&attr);
}

// Writes path into buf with a trailing "/"; an empty buffer and false when it
// does not fit, so that no caller ever works on a cut path.
bool put_dir(char* buf, int size, const char* path)
{
    TraceGuard tg("platform::put_dir");
    if (!buf || size <= 0) return false;
    std::size_t len = std::strlen(path);
    bool slash = len > 0 && path[len - 1] != '/';
    if (len + (slash ? 1 : 0) + 1 > static_cast<std::size_t>(size)) {
        buf[0] = 0;
        return false;
    }
    std::memcpy(buf, path, len);
    if (slash) buf[len++] = '/';
    buf[len] = 0;
    return len > 0;
}

bool is_dir(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* env_value(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The user's home folder: $HOME, else the password database's entry.
std::string home_of_user()
{
    TraceGuard tg("platform::home_of_user");
    if (const char* home = env_value("HOME")) return home;
    long n = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(n > 0 ? n : 16384));
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_dir && *found->pw_dir ? found->pw_dir : "";
}

} // namespace

const char* SEHmapper::text(unsigned code, char* buf, int size)
{
    TraceGuard tg("SEHmapper::text");
    switch (code) {
    case access_violation:
        return "Memory Protection Fault";
    case fp_denormal:
        return "Denormalized Floating-Point Operand";
    case fp_divide_by_zero:
        return "Floating-Point Divide by Zero";
    case fp_inexact:
        return "Inexact Floating-Point Result";
    case fp_invalid:
        return "Invalid Floating-Point Operation";
    case fp_overflow:
        return "Floating-Point Overflow";
    case fp_stack_check:
        return "Floating-Point Stack Check";
    case fp_underflow:
        return "Floating-Point Underflow";
    case int_divide_by_zero:
        return "Integer Divide by Zero";
    case int_overflow:
        return "Integer Overflow";
    case stack_overflow:
        return "Stack Overflow";
    default:
        std::snprintf(buf, size, "Unknown Error Trap(%x)", code);
        return buf;
    }
}

bool SEHmapper::is_fp_trap(const rt_exception& e)
{
    TraceGuard tg("SEHmapper::is_fp_trap");
    if (e.code != rt_exception::error) return false;
    for (unsigned code = fp_denormal; code <= fp_underflow; ++code) {
        char buf[48];
        if (e.errmsg == text(code, buf, sizeof buf)) return true;
    }
    return false;
}

void SEHmapper::translate(unsigned code)
{
    TraceGuard tg("SEHmapper::translate");
    std::feclearexcept(FE_ALL_EXCEPT);
    std::printf("SEHmapper(%x) in thread %d\n", code, threadinfo::current_slot());
    char buf[48];
    const char* msg = text(code, buf, sizeof buf);
    std::printf("%s\n", msg);
    std::printf("%s\n", threadinfo::current()->stack->traceback_n(10));
    std::fflush(stdout);
    throw rt_exception(msg, rt_exception::error);
}

void platform::thread_fp_setup()
{
    TraceGuard tg("platform::thread_fp_setup");
    std::call_once(handlers_installed, install_handlers);
    setup_altstack();
    record_stack_bounds();
    std::feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(trapped_exceptions);
    tls_armed = true;
}

bool platform::fp_traps_armed()
{
    return tls_armed;
}

void platform::fp_reset()
{
    TraceGuard tg("platform::fp_reset");
    std::fesetenv(FE_DFL_ENV);
    tls_armed = false;
}

void platform::fp_double_precision()
{
    TraceGuard tg("platform::fp_double_precision");
#if defined(__x86_64__) || defined(__i386__)
    fpu_control_t cw;
    _FPU_GETCW(cw);
    cw = (cw & ~_FPU_EXTENDED) | _FPU_DOUBLE;
    _FPU_SETCW(cw);
#endif
}

void platform::inject_fault(int n)
{
    TraceGuard tg("platform::inject_fault");
    int b = std::rand() & 0xFF;
    if (b < n) SEHmapper::translate(b & 1 ? SEHmapper::access_violation : SEHmapper::fp_invalid);
}

int platform::last_errno()
{
    return errno;
}

const char* platform::last_error_text()
{
    TraceGuard tg("platform::last_error_text");
    return strerror_r(errno, tls_errtext, sizeof tls_errtext);
}

bool platform::current_dir(char* buf, int size)
{
    TraceGuard tg("platform::current_dir");
    char path[PATH_MAX];
    if (!getcwd(path, sizeof path)) path[0] = 0;
    return put_dir(buf, size, path);
}

bool platform::temp_dir(char* buf, int size)
{
    TraceGuard tg("platform::temp_dir");
    const char* tmp = env_value("TMPDIR");
    return put_dir(buf, size, tmp ? tmp : "/tmp");
}

bool platform::program_dir(char* buf, int size)
{
    TraceGuard tg("platform::program_dir");
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) n = 0;
    path[n] = 0;
    if (char* slash = std::strrchr(path, '/'))
        slash[1] = 0;
    else
        path[0] = 0;
    return put_dir(buf, size, path);
}

// $XDG_DOCUMENTS_DIR (made when missing), else Documents in the home folder
// when it exists, else the home folder itself. The home folder is $HOME, or
// the password database's when HOME is unset. Without one: false and an
// empty buffer (never a shared folder such as the temporary one, where
// anyone could have planted the per-user folder).
bool platform::documents_dir(char* buf, int size)
{
    TraceGuard tg("platform::documents_dir");
    if (const char* xdg = env_value("XDG_DOCUMENTS_DIR"))
        if (is_dir(xdg) || mkdir(xdg, 0700) == 0) return put_dir(buf, size, xdg);
    std::string home = home_of_user();
    if (home.empty()) {
        std::printf("GetFolderPath Failed\n");
        std::fflush(stdout);
        if (buf && size > 0) buf[0] = 0;
        return false;
    }
    std::string docs = home;
    while (docs.size() > 1 && docs.back() == '/')
        docs.pop_back();
    docs += docs == "/" ? "Documents" : "/Documents";
    return put_dir(buf, size, is_dir(docs.c_str()) ? docs.c_str() : home.c_str());
}

// The folder is made private (only its owner may enter it) when it is new.
// One that exists must be a folder of the user's own: a folder of another
// user (or a link to one) could hand the user's logs to whoever owns it.
// Raised as an error of the user's setting, not an internal fault: the caller
// says it in one line.
void platform::make_home_dir(char* buf, const char* subfolder, int size)
{
    TraceGuard tg("platform::make_home_dir");
    const char* const cannot = "Can't create Home Dir";
    if (!documents_dir(buf, size)) throw rt_exception(cannot, rt_exception::error);
    std::string path = std::string(buf) + (subfolder ? subfolder : "");
    if (mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && is_dir(path.c_str())))
        throw rt_exception(cannot, rt_exception::error);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) {
        std::string text = "Home Dir " + path + " belongs to another user";
        throw rt_exception(text.c_str(), rt_exception::error);
    }
    if (!put_dir(buf, size, path.c_str())) throw rt_exception(cannot, rt_exception::error);
}

// A log of the user's own: never through a symbolic link, made exclusively
// (mode 0600) when new, and when it exists a plain file of this user's.
FILE* platform::open_own_file(const char* path, bool append)
{
    TraceGuard tg("platform::open_own_file");
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    const int mode = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : 0);
    int fd = open(path, mode | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = open(path, mode);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
            close(fd);
            errno = EPERM;
            return nullptr;
        }
        if (fd >= 0 && !append && ftruncate(fd, 0) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return nullptr;
        }
    }
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, append ? "a" : "w");
    if (!f) close(fd);
    return f;
}

bool platform::file_exists(const char* path)
{
    TraceGuard tg("platform::file_exists");
    struct stat st;
    return path && *path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}
