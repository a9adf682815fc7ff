// The pty driver: the phone's line is the master side of a pseudo terminal, the
// client opens the slave. The driver keeps a descriptor of the slave open itself, so
// a client that closes its port does not hang the line up, and it reads the slave's
// settings to learn the client's speed and stop bits (a pseudo terminal passes bytes
// whatever the settings: the model garbles them as a real line would).
//
// What a pseudo terminal cannot carry: modem lines (DTR and RTS never reach the phone
// here), and parity and data bits, which Linux resets to 8 bits without parity on
// every change, so a client's wrong parity goes unnoticed on this driver.
//
// A client's close of the terminal leaves no trace on the master while the driver
// holds the slave: the driver watches the slave's file for closes (inotify) instead,
// so the report counts the closes of the clients' ports, as the network server does.
#include "phonesim/pty_driver.h"
#include "phonesim/server_common.h"

#include <asm/termbits.h>  // termios2: the exact rate, also for non-standard speeds
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krx::phonesim {
namespace {

constexpr std::size_t kReadChunk = 256;

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A symbolic link that removes itself.
class Link {
 public:
  explicit Link(std::string path) : path_(std::move(path)) {}
  ~Link() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  std::string path_;
};

// Raw 8N1 at the phone's speed until a client sets the line itself.
bool make_raw(int fd, std::uint32_t baud) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = t.c_ospeed = baud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

struct SizeBits {
  unsigned flag;
  std::uint8_t bits;
};
constexpr std::array kSizeBits{SizeBits{CS5, 5}, SizeBits{CS6, 6}, SizeBits{CS7, 7},
                               SizeBits{CS8, 8}};

serial::Parity parity_of(unsigned cflag) {
  if (!(cflag & PARENB)) return serial::Parity::none;
  if (cflag & CMSPAR) return (cflag & PARODD) ? serial::Parity::mark : serial::Parity::space;
  return (cflag & PARODD) ? serial::Parity::odd : serial::Parity::even;
}

// The client's line settings as the slave holds them.
LineSettings client_line(int slave, const LineSettings& fallback) {
  termios2 t{};
  if (::ioctl(slave, TCGETS2, &t) != 0) return fallback;
  LineSettings s;
  s.baud = t.c_ospeed;
  for (const SizeBits& sb : kSizeBits)
    if ((t.c_cflag & CSIZE) == sb.flag) s.data_bits = sb.bits;
  s.parity = parity_of(t.c_cflag);
  s.stop_bits = (t.c_cflag & CSTOPB) ? serial::StopBits::two : serial::StopBits::one;
  return s;
}

// Writes what has reached the PC, whose line is `pc`, by `now`. A client that does not
// read fills the terminal's buffer; what does not fit is lost, as on a real line
// without flow control.
void write_arrived(Phone& phone, int master, Nanos now, const LineSettings& pc) {
  const auto bytes = phone.take_output(now, pc);
  std::array<std::uint8_t, kReadChunk> buf{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    buf[n++] = bytes[i].value;
    if (n == buf.size() || i + 1 == bytes.size()) {
      if (::write(master, buf.data(), n) < 0 && errno != EAGAIN && errno != EINTR)
        std::fprintf(stderr, "krx-phonesim: write: %s\n", std::strerror(errno));
      n = 0;
    }
  }
}

// Reads at most `room` bytes. The client's settings are read after its bytes: it may
// have changed them just before.
void read_requests(Phone& phone, int master, int slave, std::size_t room) {
  std::array<std::uint8_t, kReadChunk> buf{};
  const ssize_t n = ::read(master, buf.data(), std::min(room, buf.size()));
  if (n <= 0) return;
  const LineSettings pc = client_line(slave, phone.listen());
  phone.feed(buf.data(), static_cast<std::size_t>(n), clock::now(), pc);
}

// Counts the closes of the terminal that the watch `fd` has seen since the last call.
int closes_seen(int fd) {
  alignas(inotify_event) char buf[4096];
  int closes = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return closes;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->mask & IN_CLOSE) ++closes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void report_closes(PhoneReport& report, const Phone& phone, int watch) {
  for (int n = closes_seen(watch); n > 0; --n) report.port_closed(phone.state());
}

}  // namespace

int serve_pty(Phone& phone, PhoneReport& report, const PtyOptions& options,
              void (*announce)(const std::string&), const volatile std::sig_atomic_t& stop) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master.ok()) return fail("posix_openpt");
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail("unlockpt");
  const char* name = ::ptsname(master.get());
  if (name == nullptr) return fail("ptsname");
  const std::string slave_path = name;
  Fd slave(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.ok()) return fail("open slave");
  if (!make_raw(slave.get(), phone.listen().baud)) return fail("slave settings");

  if (!options.link_path.empty()) {
    ::unlink(options.link_path.c_str());
    if (::symlink(slave_path.c_str(), options.link_path.c_str()) != 0) return fail("symlink");
  }
  Link link(options.link_path);
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.ok() || ::inotify_add_watch(watch.get(), slave_path.c_str(), IN_CLOSE) < 0)
    return fail("inotify");

  const sigset_t waiting = block_stop_signals();
  phone.set_record_limit(kServerRecordLimit);

  announce(slave_path);
  while (!stop) {
    const Nanos now = clock::now();
    const LineSettings pc = client_line(slave.get(), phone.listen());
    write_arrived(phone, master.get(), now, pc);
    // A client whose line is full is not read: the terminal's buffer fills and holds
    // it back. The wait ends when the next byte is due or the line has room again.
    const std::size_t room = line_room(phone, now, pc);
    const Nanos at = wake_at(phone.next_output_time(), room, phone, now, pc);
    timespec ts{};
    std::array<pollfd, 2> p{pollfd{master.get(), static_cast<short>(room > 0 ? POLLIN : 0), 0},
                            pollfd{watch.get(), POLLIN, 0}};
    const int r = ::ppoll(p.data(), p.size(), wait_until(at, now, &ts), &waiting);
    if (r < 0 && errno != EINTR) return fail("ppoll");
    if (r > 0 && (p[0].revents & POLLIN)) read_requests(phone, master.get(), slave.get(), room);
    if (r > 0 && (p[1].revents & POLLIN)) report_closes(report, phone, watch.get());
  }
  // A client that closed just before the stop still counts; then the last report.
  report_closes(report, phone, watch.get());
  report.write(phone.state());
  return 0;
}

}  // namespace krx::phonesim
