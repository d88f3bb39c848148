// Standard output as the platform writes it, in a child process of its own: a write or a wait
// for room that a signal interrupts is made again, with no byte lost or repeated; the wait for
// room ends once the other side has gone, and the text is then given up without another write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "tests/child_process.h"

namespace {

// Why a count of write calls means nothing in a sanitized build.
constexpr const char* SanitizerWrites =
    "the sanitizers' runtime probes memory with writes of its own, which a count of write calls "
    "cannot tell from the program's";

std::string Failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Writes to a pipe or a pty until it takes no more, the descriptor's flags left as they were;
// returns what it wrote.
std::string Fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string written;
  for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
    std::string block(512, c);
    ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) {
      break;
    }
    written.append(block, 0, static_cast<size_t>(n));
  }
  fcntl(fd, F_SETFL, flags);
  return written;
}

// Bytes in which a byte lost or repeated shows.
std::string Payload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('0' + i % 61);
  }
  return bytes;
}

// The write calls thread `thread` of this process has made, as the kernel counts them.
unsigned long WriteCalls(pid_t thread) {
  std::ifstream io("/proc/self/task/" + std::to_string(thread) + "/io");
  std::string key;
  unsigned long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") {
      return value;
    }
  }
  return 0;
}

// Makes standard output a new pipe's writing end; returns its reading end, or -1.
int PipeAsStandardOutput() {
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    return -1;
  }
  close(ends[1]);
  return ends[0];
}

// Everything `fd` gives until its writers have all closed it.
std::string ReadToTheEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// What a reader received, as against what was written.
std::string Delivery(const std::string& received, const std::string& expected) {
  if (received == expected) {
    return "every byte, in order";
  }
  size_t same = 0;
  while (same < received.size() && same < expected.size() && received[same] == expected[same]) {
    ++same;
  }
  return std::to_string(received.size()) + " of " + std::to_string(expected.size()) +
         " bytes, the first " + std::to_string(same) + " as written";
}

std::atomic<unsigned> interruptions{0};

void CountInterruption(int) { interruptions.fetch_add(1); }

// What a reader of standard output receives when the platform writes 256 KiB to it, a pipe full
// when the write starts. A timer interrupts the writer every 2 ms; the reader starts only after
// five interruptions, so the writer is interrupted while it waits: in write, or in the wait for
// room when the output does not block.
std::string DeliveredWhileInterrupted(bool nonBlocking) {
  return InChild([=] {
    int reading = PipeAsStandardOutput();
    if (reading < 0) {
      return Failed("pipe");
    }
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (nonBlocking && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
      return Failed("fcntl");
    }
    std::string payload = Payload(256 * 1024);
    std::string expected = Fill(STDOUT_FILENO) + payload;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the reader is never interrupted
    std::string received;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
      while (interruptions.load() < 5 && !returned.load()) {
        usleep(1000);
      }
      received = ReadToTheEnd(reading);
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigaction action{};
    action.sa_handler = CountInterruption;  // no SA_RESTART: the call fails with EINTR
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    StandardOutput().Write(payload.data(), payload.size());
    returned.store(true);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(STDOUT_FILENO);
    reader.join();
    close(reading);
    return Delivery(received, expected);
  });
}

TEST(StandardOutput, AnInterruptedWriteOrWaitIsMadeAgainAndLosesNoByte) {
  for (bool nonBlocking : {false, true}) {
    EXPECT_EQ(DeliveredWhileInterrupted(nonBlocking), "every byte, in order")
        << (nonBlocking ? "a non-blocking pipe: the wait for room" : "a pipe: the write");
  }
}

// Makes the pipe that `fd` writes to non-blocking and fills it but for `room` bytes; returns the
// pipe's capacity, or 0 where it cannot.
size_t FillLeavingRoom(int fd, size_t room) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  if (capacity <= 0 || static_cast<size_t>(capacity) < room) {
    return 0;
  }
  const std::string filler(static_cast<size_t>(capacity) - room, '-');
  return write(fd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size())
             ? static_cast<size_t>(capacity)
             : 0;
}

// Standard output a non-blocking pipe whose last page has `room` bytes free and no page beyond:
// the kernel takes a write of a page and `room` bytes only as far as that page holds, a part of
// the write. What a reader then receives, once the first part is in; or why the pipe is not so.
std::string DeliveredAfterAPartialWrite(size_t room) {
  return InChild([=] {
    int reading = PipeAsStandardOutput();
    if (reading < 0) {
      return Failed("pipe");
    }
    const size_t capacity = FillLeavingRoom(STDOUT_FILENO, room);
    if (capacity == 0) {
      return Failed("filling the pipe");
    }
    std::string expected(capacity - room, '-');
    std::string payload = Payload(static_cast<size_t>(sysconf(_SC_PAGESIZE)) + room);
    expected += payload;
    std::atomic<bool> returned{false};
    std::string received;
    std::thread reader([&] {
      int queued = 0;
      while (!returned.load() &&
             (ioctl(reading, FIONREAD, &queued) != 0 || static_cast<size_t>(queued) < capacity)) {
        usleep(1000);
      }
      received = ReadToTheEnd(reading);
    });
    alarm(10);
    StandardOutput().Write(payload.data(), payload.size());
    returned.store(true);
    close(STDOUT_FILENO);
    reader.join();
    close(reading);
    return Delivery(received, expected);
  });
}

// The partial write the pipe makes, seen with a write of our own.
std::string PartOfAWriteThePipeTakes(size_t room) {
  return InChild([=] {
    int ends[2];
    if (pipe(ends) != 0) {
      return Failed("pipe");
    }
    if (FillLeavingRoom(ends[1], room) == 0) {
      return Failed("filling the pipe");
    }
    const std::string bytes(static_cast<size_t>(sysconf(_SC_PAGESIZE)) + room, '-');
    return std::to_string(write(ends[1], bytes.data(), bytes.size()));
  });
}

TEST(StandardOutput, APartialWriteIsContinuedWhateverItsSize) {
  for (size_t room : {1u, 2u, 100u}) {
    ASSERT_EQ(PartOfAWriteThePipeTakes(room), std::to_string(room))
        << "a pipe here takes no part of a write that its last page cannot hold whole";
    EXPECT_EQ(DeliveredAfterAPartialWrite(room), "every byte, in order")
        << "a first part of " << room;
  }
}

// A text that the output has room for goes in one write, whatever its size, down to one byte;
// the write calls made, and what the reader received.
std::string WritesOfATextThereIsRoomFor(size_t size) {
  return InChild([=] {
    int reading = PipeAsStandardOutput();
    if (reading < 0) {
      return Failed("pipe");
    }
    std::string payload = Payload(size);
    pid_t writer = getpid();
    unsigned long before = WriteCalls(writer);
    StandardOutput().Write(payload.data(), payload.size());
    unsigned long calls = WriteCalls(writer) - before;
    close(STDOUT_FILENO);
    std::string received = ReadToTheEnd(reading);
    close(reading);
    return std::to_string(calls) + " writes, " + Delivery(received, payload);
  });
}

TEST(StandardOutput, ATextThereIsRoomForTakesOneWrite) {
  if (CPUTOPO_SANITIZED) {
    GTEST_SKIP() << SanitizerWrites;
  }
  for (size_t size : {1u, 2u, 4096u}) {
    EXPECT_EQ(WritesOfATextThereIsRoomFor(size), "1 writes, every byte, in order") << size;
  }
}

enum class GoneSide { PtyWhoseOtherSideClosed, SocketShutDownByItsPeer, PipeWhoseReaderLeft };

// Makes standard output the given kind of file, full and non-blocking; returns its other side,
// or -1.
int FullOutput(GoneSide side) {
  int ends[2] = {-1, -1};
  if (side == GoneSide::PtyWhoseOtherSideClosed) {
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name = ends[0] >= 0 && grantpt(ends[0]) == 0 && unlockpt(ends[0]) == 0
                           ? ptsname(ends[0])
                           : nullptr;
    ends[1] = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    std::swap(ends[0], ends[1]);  // the program writes to the main side
  } else if (side == GoneSide::SocketShutDownByItsPeer) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
  } else if (pipe(ends) != 0) {
    ends[0] = -1;
  }
  if (ends[0] < 0 || ends[1] < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    return -1;
  }
  close(ends[1]);
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  Fill(STDOUT_FILENO);
  return ends[0];
}

// The write calls the platform makes to deliver 1 MiB to a full, non-blocking standard output
// whose other side goes: a pty's other side closed before the write (the wait sees POLLHUP, and
// the pty goes on taking bytes now and then, only to drop them); a socket shut down both ways by
// its peer, or a pipe's reader leaving, once the first write has found the output full (the wait
// sees POLLHUP, or POLLERR). An alarm ends a wait that would never end, and the child with it.
std::string WriteCallsWhenTheOtherSideGoes(GoneSide side) {
  return InChild([=] {
    signal(SIGPIPE, SIG_IGN);
    int other = FullOutput(side);
    if (other < 0) {
      return Failed("no full output");
    }
    pid_t writer = getpid();
    unsigned long before = WriteCalls(writer);
    std::thread leaving;
    if (side == GoneSide::PtyWhoseOtherSideClosed) {
      close(other);
    } else {
      leaving = std::thread([&] {
        while (WriteCalls(writer) == before) {
          usleep(1000);
        }
        if (side == GoneSide::SocketShutDownByItsPeer) {
          shutdown(other, SHUT_RDWR);
        } else {
          close(other);
        }
      });
    }
    alarm(10);
    std::string payload = Payload(1024 * 1024);
    StandardOutput().Write(payload.data(), payload.size());
    unsigned long calls = WriteCalls(writer) - before;
    if (leaving.joinable()) {
      leaving.join();
    }
    return std::to_string(calls);
  });
}

TEST(StandardOutput, TheWaitForRoomEndsWhenTheOtherSideHasGone) {
  if (CPUTOPO_SANITIZED) {
    GTEST_SKIP() << SanitizerWrites;
  }
  const struct {
    GoneSide side;
    const char* name;
    unsigned long most;  // write calls; delivering the payload to the pty would take over 60
  } cases[] = {{GoneSide::PtyWhoseOtherSideClosed, "a pty whose other side closed", 8},
               {GoneSide::SocketShutDownByItsPeer, "a socket its peer shut down", 1},
               {GoneSide::PipeWhoseReaderLeft, "a pipe whose reader left", 1}};
  for (const auto& c : cases) {
    std::string calls = WriteCallsWhenTheOtherSideGoes(c.side);
    ASSERT_FALSE(calls.empty() || calls.find_first_not_of("0123456789") != std::string::npos)
        << c.name << ": " << calls;
    EXPECT_GE(std::stoul(calls), 1u) << c.name;
    EXPECT_LE(std::stoul(calls), c.most) << c.name << ": given up at the first full moment";
  }
}

}  // namespace
