// The posix tty backend: a serial port or a pseudo terminal on Linux.
//
// Line settings go through termios2: a standard rate is set with its own constant
// (B57600), so that stty, terminal programs and servers in front of the port, which
// read the line with the ordinary termios calls, see the speed in force; any other
// rate is a plain number (BOTHER). Reading the settings back tells what the device
// runs at.
// Timeouts are poll() deadlines on the process clock: termios VTIME counts in
// 100 ms steps and cannot give 20 ms, so VMIN and VTIME stay 0 and the descriptor
// stays non-blocking. The same poll() watches the stop request's descriptors.
//
// Each exchange costs as few system calls as the rules allow: a read takes what
// has arrived into a buffer of the device's own (a Frame's header and data come in
// one read, single bytes are served from it, a receive purge empties it), and a
// write asks the driver how much output waits only when what it knows does not
// show that the rest fits the transmit FIFO.
#include <asm/termbits.h>  // termios2, BOTHER, CMSPAR
#include <fcntl.h>
#include <poll.h>
#include <linux/magic.h>  // DEVPTS_SUPER_MAGIC
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>  // major
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/serial/backends.h"
#include "platform/serial/line_time.h"
#include "platform/serial/posix_errno.h"
#include "platform/stop/stop_poll.h"

namespace krx::serial {
namespace {

// ---- Tables -------------------------------------------------------------------

// Why a modem-control call failed: a pseudo terminal has no modem lines.
constexpr std::array kModemErrors{
    ErrnoStatus{ENOTTY, Status::not_supported},
    ErrnoStatus{EINVAL, Status::not_supported},
    ErrnoStatus{EIO, Status::gone},
};

// Why a read, write or line change failed: EIO is a device that went away
// (a USB adapter pulled, the master side of a pseudo terminal closed).
constexpr std::array kIoErrors{
    ErrnoStatus{EIO, Status::gone},
    ErrnoStatus{ENODEV, Status::gone},
    ErrnoStatus{ENXIO, Status::gone},
};

// termios character-size bits for 5 to 8 data bits.
constexpr unsigned kFirstDataBits = 5;
constexpr std::array<tcflag_t, 4> kDataBitsFlags{CS5, CS6, CS7, CS8};

// termios parity bits, indexed by the Parity code.
constexpr tcflag_t kParityMask = PARENB | PARODD | CMSPAR;
constexpr std::array<tcflag_t, 5> kParityFlags{
    0,                        // none
    PARENB | PARODD,          // odd
    PARENB,                   // even
    PARENB | PARODD | CMSPAR, // mark: the parity bit is always 1
    PARENB | CMSPAR,          // space: the parity bit is always 0
};

// termios stop bits, indexed by the StopBits code. termios knows one or two;
// 1.5 is asked for as two (a UART sends 1.5 when it runs 5 data bits with two).
constexpr std::array<tcflag_t, 3> kStopBitsFlags{0, CSTOPB, CSTOPB};

constexpr std::array<int, 2> kModemBits{TIOCM_DTR, TIOCM_RTS};  // by ModemLine

struct StandardRate {
  std::uint32_t baud;
  tcflag_t code;
};

// The rates termios names; every other rate is set as a number (BOTHER).
constexpr std::array kStandardRates{
    StandardRate{50, B50},           StandardRate{75, B75},
    StandardRate{110, B110},         StandardRate{134, B134},
    StandardRate{150, B150},         StandardRate{200, B200},
    StandardRate{300, B300},         StandardRate{600, B600},
    StandardRate{1200, B1200},       StandardRate{1800, B1800},
    StandardRate{2400, B2400},       StandardRate{4800, B4800},
    StandardRate{9600, B9600},       StandardRate{19200, B19200},
    StandardRate{38400, B38400},     StandardRate{57600, B57600},
    StandardRate{115200, B115200},   StandardRate{230400, B230400},
    StandardRate{460800, B460800},   StandardRate{500000, B500000},
    StandardRate{576000, B576000},   StandardRate{921600, B921600},
    StandardRate{1000000, B1000000}, StandardRate{1152000, B1152000},
    StandardRate{1500000, B1500000}, StandardRate{2000000, B2000000},
    StandardRate{2500000, B2500000}, StandardRate{3000000, B3000000},
    StandardRate{3500000, B3500000}, StandardRate{4000000, B4000000},
};

tcflag_t rate_code(std::uint32_t baud) {
  for (const StandardRate& r : kStandardRates)
    if (r.baud == baud) return r.code;
  return BOTHER;
}

// A driver that cannot run the rate picks another; more than this much off is
// refused rather than reported as set.
constexpr std::uint32_t kBaudTolerancePercent = 2;

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// A write returns once no more than kTxFifoChars wait to go out, as a synchronous
// write to a UART does: the caller's next read then starts when the request is
// (nearly) on the wire, not when it was queued.
constexpr clock::Nanos kDrainStep = clock::millis(1);

// At close, the longest wait for written bytes to leave before the terminal's own
// settings are put back: a full driver queue (4 KiB) at 57600 Bd.
constexpr clock::Nanos kCloseDrainBound = clock::millis(750);

// Bytes one read takes from the driver at most: more than the largest Frame.
constexpr std::size_t kRxBufferSize = 256;

// ---- The device ---------------------------------------------------------------

// Bytes read from the driver and not yet handed to a caller, in order.
class RxBuffer {
 public:
  // Copies up to `n` buffered bytes to `out`; returns how many.
  std::size_t take(std::uint8_t* out, std::size_t n) {
    const std::size_t k = std::min(n, tail_ - head_);
    std::memcpy(out, bytes_.data() + head_, k);
    head_ += k;
    if (head_ == tail_) clear();
    return k;
  }
  void clear() { head_ = tail_ = 0; }
  // Room for one read; only an empty buffer is filled.
  std::uint8_t* room() { return bytes_.data(); }
  static constexpr std::size_t capacity() { return kRxBufferSize; }
  void filled(std::size_t n) {
    head_ = 0;
    tail_ = n;
  }

 private:
  std::array<std::uint8_t, kRxBufferSize> bytes_{};
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

struct TtyDevice : Device {
  int fd = -1;
  bool exclusive = false;  // this open set the lock and TIOCEXCL, and clears them
  // The line settings the terminal had before the open, put back when it closes: a
  // terminal given as the device (a console, a terminal program's pty) is left as
  // it was found, not raw at the phone's speed.
  bool restore = false;
  termios2 before{};
  Timeouts timeouts{};
  RxBuffer rx;
  bool has_tx_queue = true;  // false on a pseudo terminal, which has no transmitter
  TxQueueBound tx_queue;
  clock::Nanos char_time = 0;  // of the line settings last set; 0 before any

  TtyDevice(const DeviceMethods* m, int descriptor) : Device{m}, fd(descriptor) {}
  void put_back_settings();
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;
  ~TtyDevice() { release(); }

  // Gives up the port. A failed open never clears the exclusive mode that the
  // program holding the port has set, nor the settings it runs at.
  Status release() {
    if (fd < 0) return Status::ok;
    if (restore) put_back_settings();
    if (exclusive) {
      ::flock(fd, LOCK_UN);
      ::ioctl(fd, TIOCNXCL);
    }
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 || errno == EINTR ? Status::ok : Status::failed;
  }
};

TtyDevice* tty(Device* d) { return static_cast<TtyDevice*>(d); }

// Waits, within `bound`, until what was written has left the driver's queue, so that
// the last bytes go out at the settings they were written with.
void drain_output(TtyDevice* t, clock::Nanos bound) {
  const clock::Nanos deadline = clock::now() + bound;
  int queued = 0;
  while (::ioctl(t->fd, TIOCOUTQ, &queued) == 0 && queued > 0 && clock::now() < deadline)
    clock::sleep_for(kDrainStep);
}

void TtyDevice::put_back_settings() {
  if (has_tx_queue) drain_output(this, kCloseDrainBound);
  ::ioctl(fd, TCSETS2, &before);
}

// ---- Line settings ------------------------------------------------------------

bool get_termios(int fd, termios2* t) { return ::ioctl(fd, TCGETS2, t) == 0; }
bool put_termios(int fd, const termios2& t) { return ::ioctl(fd, TCSETS2, &t) == 0; }

// Raw bytes both ways, as cfmakeraw sets them; no flow control of any kind; a
// local line (CLOCAL), so nothing waits for a carrier a phone cable does not have.
// Parity errors are not checked (no INPCK): a byte arrives as it came off the line.
void make_raw(termios2* t) {
  t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                  IXOFF | IXANY | INPCK);
  t->c_oflag &= ~OPOST;
  t->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  t->c_cflag |= CS8 | CLOCAL | CREAD;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

bool encode_line(const LineSettings& s, termios2* t) {
  const auto parity = static_cast<std::size_t>(s.parity);
  const auto stop = static_cast<std::size_t>(s.stop_bits);
  const unsigned bits_index = s.data_bits - kFirstDataBits;
  // Rate 0 would hang up the line (B0 drops the modem lines).
  if (s.baud == 0 || bits_index >= kDataBitsFlags.size() || parity >= kParityFlags.size() ||
      stop >= kStopBitsFlags.size())
    return false;
  t->c_cflag &= ~(CBAUD | CIBAUD | CSIZE | kParityMask | CSTOPB);
  t->c_cflag |= rate_code(s.baud) | kDataBitsFlags[bits_index] | kParityFlags[parity] |
                kStopBitsFlags[stop];
  t->c_ispeed = s.baud;  // CIBAUD clear: input runs at the output rate; with a
  t->c_ospeed = s.baud;  // constant, the kernel puts its rate here
  return true;
}

LineSettings decode_line(const termios2& t) {
  LineSettings s;
  s.baud = t.c_ospeed;
  for (std::size_t i = 0; i < kDataBitsFlags.size(); ++i)
    if ((t.c_cflag & CSIZE) == kDataBitsFlags[i]) s.data_bits = kFirstDataBits + i;
  // Without PARENB the other parity bits mean nothing.
  const tcflag_t parity = (t.c_cflag & PARENB) ? (t.c_cflag & kParityMask) : 0;
  for (std::size_t i = 0; i < kParityFlags.size(); ++i)
    if (parity == kParityFlags[i]) s.parity = static_cast<Parity>(i);
  s.stop_bits = (t.c_cflag & CSTOPB) ? StopBits::two : StopBits::one;
  return s;
}

bool baud_close_enough(std::uint32_t asked, std::uint32_t runs) {
  const auto diff = static_cast<std::uint64_t>(std::llabs(std::int64_t{asked} - runs));
  return diff * 100 <= std::uint64_t{asked} * kBaudTolerancePercent;
}

Status tty_set_line(Device* d, const LineSettings& s) {
  const int fd = tty(d)->fd;
  termios2 old{};
  if (!get_termios(fd, &old)) return status_of(kIoErrors, errno);
  termios2 t = old;
  if (!encode_line(s, &t)) return Status::failed;
  if (!put_termios(fd, t)) return status_of(kIoErrors, errno);
  termios2 runs{};
  if (!get_termios(fd, &runs)) return status_of(kIoErrors, errno);
  tty(d)->tx_queue.forget();  // what waits now leaves at another rate
  if (baud_close_enough(s.baud, runs.c_ospeed)) {
    tty(d)->char_time = character_time(s);
    return Status::ok;
  }
  put_termios(fd, old);  // the driver cannot run this rate: keep the line as it was
  return Status::not_supported;
}

Status tty_get_line(Device* d, LineSettings* s) {
  termios2 t{};
  if (!get_termios(tty(d)->fd, &t)) return status_of(kIoErrors, errno);
  *s = decode_line(t);
  return Status::ok;
}

Status tty_set_timeouts(Device* d, const Timeouts& t) {
  tty(d)->timeouts = t;
  return Status::ok;
}

Status tty_set_modem_line(Device* d, ModemLine line, bool on) {
  const int bit = kModemBits[static_cast<std::size_t>(line)];
  if (::ioctl(tty(d)->fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return Status::ok;
  return status_of(kModemErrors, errno);
}

// The kernel keeps no line-error state to clear; received bytes stay.
Status tty_clear_errors(Device*) { return Status::ok; }

Status tty_purge(Device* d, unsigned flags) {
  TtyDevice* t = tty(d);
  const bool rx = flags & purge_rx;
  const bool tx = flags & purge_tx;
  if (!rx && !tx) return Status::ok;
  if (rx) t->rx.clear();
  // Most purges before a request find nothing: asking costs less than a flush,
  // which takes the line's locks and its buffers. (Bytes the kernel has not yet
  // handed from the driver to the line discipline are not counted; they come a few
  // microseconds later, as any byte still on the wire does.)
  int waiting = 1;
  if (rx && !tx && ::ioctl(t->fd, FIONREAD, &waiting) == 0 && waiting == 0) return Status::ok;
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  if (::ioctl(t->fd, TCFLSH, queue) != 0) return status_of(kIoErrors, errno);
  if (tx) t->tx_queue.seen(clock::now(), 0, t->char_time);
  return Status::ok;
}

// ---- Waiting ------------------------------------------------------------------

enum class Wait { ready, timed_out, hung_up, stopped, failed };

// Waits until `fd` is ready for `events`, the deadline passes or a stop is
// requested; a signal resumes the wait with the time that is left.
Wait wait_for(int fd, short events, clock::Nanos deadline) {
  short revents = 0;
  switch (stop::poll_one(fd, events, deadline, &revents)) {
    case stop::Woken::timed_out: return Wait::timed_out;
    case stop::Woken::stopped: return Wait::stopped;
    case stop::Woken::failed: return Wait::failed;
    case stop::Woken::ready: break;
  }
  return revents & (POLLHUP | POLLERR | POLLNVAL) ? Wait::hung_up : Wait::ready;
}

// ---- Bytes --------------------------------------------------------------------

// A read or write that failed with `err`: the system's words go with the status.
Status io_failure(TtyDevice* t, int err) {
  set_failure(t, std::strerror(err));
  return status_of(kIoErrors, err);
}

// A hang-up or an error the poll reported on the descriptor, in the system's words.
Status poll_failure(TtyDevice* t, Status st, const char* what) {
  set_failure(t, what);
  return st;
}

// Takes what has arrived, up to `want` bytes in total, without waiting: each read
// fills the device's buffer, and one that comes back short means nothing more is
// there for now. What the caller did not ask for stays buffered for the next read.
Status read_available(TtyDevice* t, std::uint8_t* buf, std::size_t want, std::size_t* got) {
  while (*got < want) {
    const ssize_t n = ::read(t->fd, t->rx.room(), RxBuffer::capacity());
    if (n > 0) {
      t->rx.filled(static_cast<std::size_t>(n));
      *got += t->rx.take(buf + *got, want - *got);
      if (static_cast<std::size_t>(n) < RxBuffer::capacity()) return Status::ok;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN) return Status::ok;  // nothing more for now
    return io_failure(t, errno);
  }
  return Status::ok;
}

Status tty_read(Device* d, std::uint8_t* buf, std::size_t want, std::size_t* got) {
  TtyDevice* t = tty(d);
  *got = t->rx.take(buf, want);
  if (*got == want) return Status::ok;
  const clock::Nanos deadline = clock::now() + clock::millis(t->timeouts.read_ms);
  // With time to wait, what is asked for has seldom arrived yet (a request has just
  // gone out): poll first, and spare the read that would find nothing. Without
  // time, one read takes what is there.
  bool wait_first = t->timeouts.read_ms > 0;
  for (;;) {
    if (!wait_first) {
      const Status st = read_available(t, buf, want, got);
      if (st != Status::ok || *got == want) return st;
    }
    wait_first = false;
    switch (wait_for(t->fd, POLLIN, deadline)) {
      case Wait::ready: break;
      case Wait::timed_out: return Status::ok;
      case Wait::stopped: return Status::interrupted;
      case Wait::failed: return io_failure(t, errno);
      case Wait::hung_up: {
        // Bytes that came before the hang-up are still handed on; then it is gone,
        // with the reason its last read gave, if any.
        const std::size_t before = *got;
        const Status st = read_available(t, buf, want, got);
        if (st != Status::ok) return Status::gone;
        if (*got == before) return poll_failure(t, Status::gone, "the line hung up (POLLHUP)");
        if (*got == want) return Status::ok;
        break;
      }
    }
  }
}

// Waits, within the write deadline, until the output queue fits the FIFO. The bytes
// are the driver's already: a stop ends the wait, and the write stands.
Status drain_to_fifo(TtyDevice* t, clock::Nanos deadline) {
  for (;;) {
    int queued = 0;
    const bool asked = ::ioctl(t->fd, TIOCOUTQ, &queued) == 0;
    const clock::Nanos now = clock::now();
    if (!asked) return Status::ok;  // nothing to ask: done
    t->tx_queue.seen(now, static_cast<std::size_t>(std::max(queued, 0)), t->char_time);
    if (queued <= static_cast<int>(kTxFifoChars)) return Status::ok;
    if (now >= deadline) return Status::timeout;
    if (!clock::sleep_for(std::min(kDrainStep, deadline - now))) return Status::ok;
  }
}

Status tty_write(Device* d, const std::uint8_t* buf, std::size_t len, std::size_t* put) {
  TtyDevice* t = tty(d);
  *put = 0;
  const clock::Nanos deadline = clock::now() + clock::millis(t->timeouts.write_ms);
  while (*put < len) {
    const ssize_t n = ::write(t->fd, buf + *put, len - *put);
    if (n > 0) {
      *put += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return io_failure(t, errno);
    switch (wait_for(t->fd, POLLOUT, deadline)) {
      case Wait::ready: break;
      case Wait::timed_out: return Status::timeout;
      case Wait::stopped: return Status::interrupted;
      case Wait::hung_up: return poll_failure(t, Status::gone, "the line hung up (POLLHUP)");
      case Wait::failed: return io_failure(t, errno);
    }
  }
  if (!t->has_tx_queue || t->tx_queue.add_if_fits(clock::now(), len)) return Status::ok;
  return drain_to_fifo(t, deadline);
}

// A device that could not be closed stays with its handle; its descriptor is gone,
// so the next close finishes it.
Status tty_close(Device* d) {
  const Status st = tty(d)->release();
  if (st == Status::ok) delete tty(d);
  return st;
}

constexpr DeviceMethods kTtyMethods{
    "posix tty",        tty_close,        tty_set_line, tty_get_line,
    tty_set_timeouts,   tty_set_modem_line, tty_clear_errors, tty_purge,
    tty_read,           tty_write,
};

// ---- Open ---------------------------------------------------------------------

// Holds the port for this process alone: flock keeps out every other open
// (root included), TIOCEXCL keeps out other programs' opens.
Status take_exclusive(TtyDevice* dev) {
  if (::flock(dev->fd, LOCK_EX | LOCK_NB) != 0) return status_of(kOpenErrors, errno);
  if (::ioctl(dev->fd, TIOCEXCL) != 0) return Status::failed;  // not a tty
  dev->exclusive = true;
  return Status::ok;
}

// A pseudo terminal hands written bytes to its other side at once: its output
// queue is always empty, and asking for it is a system call spent for nothing.
bool on_devpts(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
}

// A UART behind the device file, which sends and receives at the line's speed: a
// serial port (ttyS), a USB serial adapter (ttyUSB), a system-on-chip port (ttyAMA and
// the like). A USB modem (ttyACM) or a pseudo terminal may go at any speed.
bool paced_by_a_uart(int fd) {
#if defined(__linux__)
  constexpr std::array kUartMajors{4u, 188u, 204u};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return std::ranges::find(kUartMajors, major(st.st_rdev)) != kUartMajors.end();
#else
  (void)fd;
  return false;
#endif
}

// Notes the terminal's settings for the close, then makes the line raw.
Status make_line_raw(TtyDevice* dev) {
  termios2 t{};
  if (!get_termios(dev->fd, &t)) return Status::failed;
  dev->before = t;
  make_raw(&t);
  if (!put_termios(dev->fd, t)) return status_of(kIoErrors, errno);
  dev->restore = true;
  return Status::ok;
}

// What a name that opened is, when it is no serial device: said instead of a plain
// failure.
const char* not_a_tty(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  if (S_ISREG(st.st_mode)) return "a regular file, not a serial device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a serial device";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a serial device";
  if (!S_ISCHR(st.st_mode)) return "not a serial device";
  termios2 t{};
  return get_termios(fd, &t) ? nullptr : "a device that is no terminal, not a serial device";
}

// Why open() refused a name, where the errno says more than "operation failed".
struct OpenRefusal {
  int err;
  const char* why;
};
constexpr std::array kOpenRefusals{
    OpenRefusal{EISDIR, "a directory, not a serial device"},
    OpenRefusal{ENAMETOOLONG, "the name is too long for a file name"},
    OpenRefusal{ENOTDIR, "a part of the path is no directory"},
    OpenRefusal{ELOOP, "too many symbolic links in the path"},
};

void explain_refusal(int err, std::string* why) {
  for (const OpenRefusal& r : kOpenRefusals)
    if (r.err == err && why != nullptr) *why = r.why;
}

Status tty_open(const char* name, Device** out, std::string* why) {
  const int fd = ::open(name, kOpenFlags);
  if (fd < 0) {
    const int err = errno;
    explain_refusal(err, why);
    return status_of(kOpenErrors, err);
  }
  auto dev = std::make_unique<TtyDevice>(&kTtyMethods, fd);
  if (const char* kind = not_a_tty(fd); kind != nullptr) {
    if (why != nullptr) *why = kind;
    return Status::failed;
  }
  dev->has_tx_queue = !on_devpts(fd);
  dev->paced = paced_by_a_uart(fd);
  Status st = take_exclusive(dev.get());
  if (st == Status::ok) st = make_line_raw(dev.get());
  // A port opens with empty queues, as a COM port does: what an earlier user left
  // unsent, or what came before this open, is no part of this session.
  if (st == Status::ok) st = tty_purge(dev.get(), purge_rx | purge_tx);
  // DTR is the ignition line: low after open. A line without modem lines still opens.
  if (st == Status::ok) st = tty_set_modem_line(dev.get(), ModemLine::dtr, false);
  if (st == Status::not_supported) st = Status::ok;
  if (st != Status::ok) return st;
  *out = dev.release();
  return Status::ok;
}

}  // namespace

const Backend kPosixTtyBackend{"", tty_open};

}  // namespace krx::serial
