// bfilio: buffered reading and writing of binary files on the POSIX file calls.
#include "baselib/bfilio.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The number functions copy host bytes as they are and reverse them only when swap is set, so the
// unswapped layout is little-endian only on such a host.
static_assert(std::endian::native == std::endian::little,
              "file layouts assume a little-endian host");

namespace {
void reverse_bytes(unsigned char* p, int n)
{
    std::reverse(p, p + n);
}
} // namespace

// ---------------------------------------------------------------- lifecycle

bfilio::bfilio()
{
    TraceGuard tg("bfilio::constructor");
}

// A file still being written is completed; any other open state only gives
// its handle and buffer back. Destructors must not throw: a failure of the
// final write has been logged by the raise and is dropped here.
bfilio::~bfilio()
{
    if (st == writing) {
        try {
            closeput();
        } catch (...) {
        }
    }
    drop_file();
}

// Closes the handle and gives the buffer back, whatever the state.
void bfilio::drop_file() noexcept
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (buffer) {
        std::free(buffer);
        // Takes back what make_buffer added to the count, which needs bufsize before it is zeroed
        // below.
        threadinfo::count_bytes(-bufsize);
    }
    buffer = nullptr;
    bufsize = count = pos = 0;
    st = closed;
}

void bfilio::require(bool allowed) const
{
    if (!allowed) rt_exception::raise_uncle_fmt("Illegal file state (%d)", st);
}

// The opening functions call this before the state leaves closed, so a failure here leaves the
// object closed and without a buffer. A size below 1 has to be refused: a read of 0 bytes returns
// 0, which refill takes for the end of the file.
void bfilio::make_buffer(int n)
{
    TraceGuard tg("bfilio::make_buffer");
    if (buffer) rt_exception::raise_uncle("Duplicate buffer allocation");
    if (n < 1) rt_exception::raise_uncle_fmt("Illegal file buffer size (%d)", n);
    buffer = static_cast<unsigned char*>(std::calloc(n, 1));
    if (!buffer) rt_exception::raise_uncle("Memory allocation failed");
    threadinfo::count_bytes(n);
    bufsize = n;
}

// Returns false when the file cannot be opened or examined; an illegal state, a bad buffer size or
// a failed first read raises instead. The first block is read at once. An empty file still opens
// in the reading state, and the first attempt to read a byte moves it to at_end.
bool bfilio::openget(int buffer_size, const char* name)
{
    TraceGuard tg("bfilio::openget");
    require(st == closed);
    path.assign_cstr(name);
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat info;
    if (fstat(handle, &info) != 0) {
        ::close(handle);
        return false;
    }
    // The handle is not yet in fd, where drop_file would find it, so it has to be closed here if
    // make_buffer raises.
    try {
        make_buffer(buffer_size);
    } catch (...) {
        ::close(handle);
        throw;
    }
    fd = handle;
    size = info.st_size;
    st = reading;
    swap = false;
    count = pos = 0;
    offset = 0;
    ssize_t got;
    do
        got = ::read(fd, buffer, bufsize);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        // drop_file calls close, which may change errno; the error of the read is put back before
        // raise_system.
        int err = errno;
        drop_file();
        errno = err;
        rt_exception::raise_system("Open", path.c_str());
    }
    count = static_cast<int>(got);
    offset = got;
    return true;
}

// Closing a closed file does nothing. A file being written, or one whose write failed, is refused
// here and has to go through closeput.
void bfilio::closeget()
{
    TraceGuard tg("bfilio::closeget");
    if (st == closed) return;
    require(st == reading || st == at_end);
    drop_file();
}

bool bfilio::openput(int buffer_size, const char* name)
{
    TraceGuard tg("bfilio::openput");
    require(st == closed);
    path.assign_cstr(name);
    // The buffer comes first because O_TRUNC empties an existing file: a bad size or a lack of
    // memory raises while the old content is still there.
    make_buffer(buffer_size);
    // O_NOFOLLOW makes the call fail when the last part of the path is a symbolic link.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        int err = errno;
        drop_file();
        errno = err;
        rt_exception::raise_system("Create", path.c_str());
    }
    st = writing;
    swap = false;
    // When writing, count is the capacity, and put writes the block out when pos reaches it.
    count = bufsize;
    pos = 0;
    offset = size = 0;
    marked_end = 0;
    marks = 0;
    return true;
}

// The object owns open_fd only once make_buffer has succeeded; if this raises, the caller still
// has to close it. Positions are counted from 0, so the descriptor has to stand at the start of
// its file.
bool bfilio::adopt_put(int buffer_size, const char* name, int open_fd)
{
    TraceGuard tg("bfilio::adopt_put");
    require(st == closed && open_fd >= 0);
    path.assign_cstr(name);
    make_buffer(buffer_size);
    fd = open_fd;
    st = writing;
    swap = false;
    count = bufsize;
    pos = 0;
    offset = size = 0;
    marked_end = 0;
    marks = 0;
    return true;
}

// Hands the buffered bytes to the system without forcing them to disk; fsync is left to closeput.
void bfilio::flush()
{
    TraceGuard tg("bfilio::flush");
    if (st == closed) return;
    require(st == writing);
    write_block(pos);
    struct stat info;
    if (fstat(fd, &info) == 0) size = info.st_size;
}

void bfilio::closeput()
{
    TraceGuard tg("bfilio::closeput");
    if (st == closed) return;
    // A file whose write failed (and was reported then) is only let go.
    if (st == failed) {
        drop_file();
        return;
    }
    require(st == writing);
    // On disk before the file is closed (a device that keeps nothing is no error).
    bool ok = write_all(pos) && (fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
    int err = errno;
    // A close error counts only when nothing failed before, so err keeps the first error.
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    // Keeps drop_file from closing the same descriptor number again, which may belong to another
    // file by then.
    fd = -1;
    drop_file();
    // The object is already closed when a failed write, fsync or close is raised; path survives
    // drop_file and names the file in the message.
    if (!ok) {
        errno = err;
        rt_exception::raise_system("Close", path.c_str());
    }
}

// Opening a file resets the flag to false, so it has to be set after openget, openput or
// adopt_put.
void bfilio::set_swap(bool flag)
{
    TraceGuard tg("bfilio::set_swap");
    swap = flag;
}

// ---------------------------------------------------------------- reading

// Reads the next block; false (and the end state) when the file has no more.
bool bfilio::refill()
{
    TraceGuard tg("bfilio::refill");
    ssize_t got;
    do
        got = ::read(fd, buffer, bufsize);
    while (got < 0 && errno == EINTR);
    if (got < 0) rt_exception::raise_system("Read", path.c_str());
    pos = 0;
    count = static_cast<int>(got);
    offset += got;
    if (got == 0) st = at_end;
    return got > 0;
}

// The next byte of the file; false at its end.
bool bfilio::next_byte(int& c)
{
    if (pos >= count && !refill()) return false;
    c = buffer[pos++];
    return true;
}

// Copies across as many blocks as n needs and returns the number of bytes really read. With only
// 01 02 03 left, get_int32 gets 01 02 03 00, which is 0x00030201, or 0x01020300 with swap set; the
// numeric getters do not report the shortfall.
int bfilio::get(void* destination, int n)
{
    TraceGuard tg("bfilio::get");
    require(st == reading || st == at_end);
    auto* out = static_cast<unsigned char*>(destination);
    int copied = 0;
    while (st == reading && copied < n) {
        if (pos >= count && !refill()) break;
        int k = std::min(n - copied, count - pos);
        memcpy(out + copied, buffer + pos, k);
        pos += k;
        copied += k;
    }
    if (copied < n) memset(out + copied, 0, n - copied); // missing bytes read as 0
    return copied;
}

int bfilio::getc()
{
    TraceGuard tg("bfilio::getc");
    require(st == reading || st == at_end);
    // 26 is also the byte that get_line takes as the end of the text.
    if (st == at_end) return 26;
    int c = 0;
    next_byte(c);
    return c;
}

// Reads n bytes of a number into value, in host order.
void bfilio::get_swapped(void* value, int n)
{
    TraceGuard tg("bfilio::get_swapped");
    get(value, n);
    if (swap) reverse_bytes(static_cast<unsigned char*>(value), n);
}

int bfilio::get_int16()
{
    TraceGuard tg("bfilio::get_int16");
    std::uint16_t v;
    get_swapped(&v, 2);
    return v;
}

std::int32_t bfilio::get_int32()
{
    TraceGuard tg("bfilio::get_int32");
    std::int32_t v;
    get_swapped(&v, 4);
    return v;
}

double bfilio::get_double()
{
    TraceGuard tg("bfilio::get_double");
    double v;
    get_swapped(&v, 8);
    return v;
}

// Reads what put_bstring or put_cstring wrote: a 16-bit length, then that many bytes. If the file
// ends early, the string keeps its stated length and the missing characters are 0.
void bfilio::get_bstring(bstring& s)
{
    TraceGuard tg("bfilio::get_bstring");
    int n = get_int16();
    s.resize(n, 0);
    // Characters are addressed from 1, and an empty string has no character 1 to point at.
    if (n) get(&s.at(1), n);
}

// A line ends at LF, NUL, CR or CR LF, none of which is stored. An empty result can be an empty
// line or the end, so callers have to look at state(): after a final LF the state is still
// reading, and the next call returns an empty string and sets at_end.
bstring& bfilio::get_line(bstring& s)
{
    TraceGuard tg("bfilio::get_line");
    require(st == reading || st == at_end);
    s.resize(0, 0);
    int c;
    while (st == reading && next_byte(c)) {
        if (c == 10 || c == 0) break;
        if (c == 13) {
            // The LF of a CR LF pair may be the first byte of the next block, hence the refill.
            // Any other byte stays unread for the next line.
            if ((pos < count || refill()) && buffer[pos] == 10) pos++;
            break;
        }
        if (c == 26) {
            // Bytes may still be buffered behind this one; at_end stops further reading until a
            // seek goes back before offset.
            st = at_end;
            break;
        }
        // The room doubles, so that a long line is not copied once for every
        // 16 of its characters.
        if (s.length() >= s.limit() && s.limit() > 0)
            s.resize(s.length(), std::min<int>(bstring::max_length, 2 * s.limit()));
        s.append_char(static_cast<char>(c));
    }
    return s;
}

// ---------------------------------------------------------------- writing

// Writes the first n buffered bytes, over as many calls as the system needs.
// False, with errno set, when a call fails or writes nothing.
bool bfilio::write_all(int n)
{
    TraceGuard tg("bfilio::write_all");
    int done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, buffer + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message.
            if (k == 0) errno = EIO;
            // offset counts only bytes that reached the file, even when the block was written in
            // part.
            offset += done;
            return false;
        }
        done += static_cast<int>(k);
    }
    // Emptying the buffer leaves tell unchanged: offset 1024 with pos 100 gives 1124, and so does
    // offset 1124 with pos 0.
    offset += n;
    pos = 0;
    return true;
}

// After a failure the failed state makes further puts raise, while closeput and the destructor
// only release the file without trying the write again.
void bfilio::write_block(int n)
{
    TraceGuard tg("bfilio::write_block");
    if (write_all(n)) return;
    st = failed;
    rt_exception::raise_system("Write", path.c_str());
}

int bfilio::put(const void* source, int n)
{
    TraceGuard tg("bfilio::put");
    require(st == writing);
    auto* in = static_cast<const unsigned char*>(source);
    int taken = 0;
    // A full buffer is written at once, so each round starts with room for at least one byte. With
    // a buffer of 8, pos 6 and n = 5, 2 bytes complete the block, it is written, and the other 3
    // start the next one.
    while (taken < n) {
        int k = std::min(n - taken, count - pos);
        memcpy(buffer + pos, in + taken, k);
        pos += k;
        taken += k;
        if (pos == count) write_block(pos);
    }
    return taken;
}

void bfilio::putc(int c)
{
    TraceGuard tg("bfilio::putc");
    unsigned char b = static_cast<unsigned char>(c);
    put(&b, 1);
}

// Writes the n bytes of a number held in host order.
void bfilio::put_swapped(const void* value, int n)
{
    TraceGuard tg("bfilio::put_swapped");
    // Reversing a copy leaves the caller's value as it was; the array limits n to 8.
    unsigned char bytes[8];
    memcpy(bytes, value, n);
    if (swap) reverse_bytes(bytes, n);
    put(bytes, n);
}

void bfilio::put_int16(int value)
{
    TraceGuard tg("bfilio::put_int16");
    // Keeps the low 16 bits: -1 is stored as FF FF and comes back from get_int16 as 65535.
    std::uint16_t v = static_cast<std::uint16_t>(value);
    put_swapped(&v, 2);
}

void bfilio::put_int32(std::int32_t value)
{
    TraceGuard tg("bfilio::put_int32");
    put_swapped(&value, 4);
}

void bfilio::put_float(float value)
{
    TraceGuard tg("bfilio::put_float");
    put_swapped(&value, 4);
}

void bfilio::put_double(double value)
{
    TraceGuard tg("bfilio::put_double");
    put_swapped(&value, 8);
}

void bfilio::put_cstring(const char* text)
{
    TraceGuard tg("bfilio::put_cstring");
    if (!text) text = "";
    size_t n = strlen(text);
    // What a reader cannot take back into a bstring is refused here, never wrapped.
    if (n > static_cast<size_t>(bstring::max_length))
        rt_exception::raise_uncle_fmt("String of %zu bytes is too long for a file", n);
    put_int16(static_cast<int>(n));
    put(text, static_cast<int>(n));
}

// Uses the same layout as put_cstring, so get_bstring reads either.
void bfilio::put_bstring(const bstring& s)
{
    TraceGuard tg("bfilio::put_bstring");
    put_int16(s.length());
    put(s.c_str(), s.length());
}

// ---------------------------------------------------------------- positioning

std::int64_t bfilio::tell() const
{
    TraceGuard tg("bfilio::tell");
    require(st == reading || st == at_end || st == writing);
    // When reading, offset lies behind the whole buffer, so the unread part is taken off: offset
    // 512, count 512 and pos 10 give 10. When writing, the buffered bytes are still to come and
    // are added.
    return st == writing ? offset + pos : offset - count + pos;
}

std::int64_t bfilio::file_size() const
{
    TraceGuard tg("bfilio::file_size");
    require(st == reading || st == at_end || st == writing);
    struct stat info;
    // While writing, bytes still in the buffer are not included. If fstat fails, the size known
    // from opening or the last flush is returned.
    return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : size;
}

void bfilio::mark_whole()
{
    TraceGuard tg("bfilio::mark_whole");
    require(st == writing);
    // tell includes buffered bytes, so a mark can lie beyond what has reached the file; nothing is
    // written here.
    marked_end = tell();
    ++marks;
}

void bfilio::cut(std::int64_t at)
{
    TraceGuard tg("bfilio::cut");
    require(st == writing);
    // The seek first writes out the buffer, so no bytes from behind the cut are left to be written
    // later. With 340 bytes put and a cut at 300, all 340 are written, the file shrinks to 300 and
    // the next put continues there.
    seek(at);
    if (::ftruncate(fd, static_cast<off_t>(at)) != 0)
        rt_exception::raise_system("Write", path.c_str());
}

std::int64_t bfilio::seek(std::int64_t target)
{
    TraceGuard tg("bfilio::seek");
    require(st == reading || st == at_end || st == writing);
    // The buffered bytes belong at the old position, so they have to be written before lseek moves
    // it.
    if (st == writing) write_block(pos);
    // Going back before offset makes bytes readable again; a target at or beyond it leaves the end
    // state in place.
    if (st == at_end && target < offset) st = reading;
    if (::lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0)
        rt_exception::raise_system("Seek", path.c_str());
    pos = 0;
    // A count of 0 makes the next read refill from the new position; when writing, count is again
    // the full capacity.
    count = st == writing ? bufsize : 0;
    offset = target;
    return target;
}
