// The Linux poller: one epoll entry per descriptor, edge-triggered, whose mask grows from one
// direction to both; child exits through process descriptors (pidfd) in the same epoll set.

#include <errno.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "async/internal/event_loop/poller.h"

namespace async::internal::event_loop {

namespace {

// The epoll user data tells descriptor events from child-exit events.
constexpr std::uint64_t kFdTag = 1;
constexpr std::uint64_t kPidTag = 2;

std::uint64_t pack(std::uint64_t tag, int value) {
  return (tag << 32) | static_cast<std::uint32_t>(value);
}

std::uint32_t mask_for(int bits, bool dispatch) {
  std::uint32_t mask = EPOLLET;
  if (bits & Poller::kReadable) mask |= EPOLLIN | EPOLLRDHUP;
  if (bits & Poller::kWritable) mask |= EPOLLOUT;
  if (dispatch) mask |= EPOLLONESHOT;
  return mask;
}

int kind_of(std::uint32_t events) {
  int kind = 0;
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) kind |= Poller::kReadable;
  if (events & EPOLLOUT) kind |= Poller::kWritable;
  if (events & (EPOLLERR | EPOLLHUP)) kind |= Poller::kReadable | Poller::kWritable;
  return kind;
}

}  // namespace

Poller::~Poller() {
  destroy();
}

int Poller::create() {
  queue_ = ::epoll_create1(EPOLL_CLOEXEC);
  return queue_ < 0 ? -1 : 0;
}

void Poller::destroy() {
  for (auto& [pid, fd] : pid_fds_) ::close(fd);
  pid_fds_.clear();
  if (queue_ >= 0) ::close(queue_);
  queue_ = -1;
}

int Poller::add_interest(int fd, int previous_bits, int bits, bool dispatch) {
  epoll_event ev{};
  ev.events = mask_for(previous_bits | bits, dispatch);
  ev.data.u64 = pack(kFdTag, fd);
  int op = previous_bits == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (::epoll_ctl(queue_, op, fd, &ev) == 0) return 0;
  // epoll refuses descriptors that never block (EPERM); they count as always ready.
  if (errno == EPERM && op == EPOLL_CTL_ADD) return kAlwaysReady;
  return -1;
}

int Poller::remove_interest(int fd, int bits) {
  (void)bits;  // one entry holds both directions, so it goes as a whole
  return ::epoll_ctl(queue_, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : -1;
}

int Poller::add_pid(int pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH ? kAlreadyExited : -1;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.u64 = pack(kPidTag, pid);
  if (::epoll_ctl(queue_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  auto [it, inserted] = pid_fds_.emplace(pid, fd);
  if (!inserted) {
    ::close(it->second);
    it->second = fd;
  }
  return pid;
}

int Poller::remove_pid(int pid) {
  auto it = pid_fds_.find(pid);
  if (it == pid_fds_.end()) return 0;
  ::close(it->second);  // closing drops the epoll entry with it
  pid_fds_.erase(it);
  return 0;
}

int Poller::wait(int timeout_ms) {
  epoll_event raw[kMaxEvents];
  int timeout = timeout_ms < 0 ? -1 : timeout_ms;
  // Read only for a bounded wait, which may have to be resumed after a signal.
  const std::int64_t deadline = timeout > 0 ? get_monotonic_ms() + timeout : 0;
  int n;
  while ((n = ::epoll_wait(queue_, raw, kMaxEvents, timeout)) < 0) {
    if (errno != EINTR) return -1;
    if (timeout > 0) {
      std::int64_t left = deadline - get_monotonic_ms();
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
  }
  for (int i = 0; i < n; ++i) {
    std::uint64_t data = raw[i].data.u64;
    int value = static_cast<int>(static_cast<std::uint32_t>(data));
    if ((data >> 32) == kPidTag) {
      events_[i] = Event{value, kChildExit};
    } else {
      events_[i] = Event{value, kind_of(raw[i].events)};
    }
  }
  return n;
}

int Poller::event_ident(int i) const {
  return events_[i].ident;
}

int Poller::event_kind(int i) const {
  return events_[i].kind;
}

std::int64_t get_ms_since_epoch() {
  timeval tv;
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::int64_t get_monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace async::internal::event_loop
