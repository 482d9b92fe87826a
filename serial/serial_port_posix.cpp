#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "serial/device_path.h"
#include "serial/serial_port.h"

namespace {

constexpr int kFirstByteWaitMs = 500;
constexpr int kWriteLimitMs = 3000;

speed_t SpeedFor(int baudRate) {
    switch (baudRate) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

// The errors of a device that has gone, as opposed to one that is busy.
bool GoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

int Descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// What the error of an open says, EBUSY being another program's hold.
CFailure Failed(int reason) {
    return reason == EBUSY ? CFailure(CFailure::EKind::InUse, CSerialPort::kInUse)
                           : CFailure::FromErrno(reason);
}

}  // namespace

// Nothing beyond the descriptor.
class CSerialPort::CPlatform {};

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
}

std::string CSerialPort::DeviceName(int portNumber) {
    return DevicePathForPort(portNumber);
}

CFailure CSerialPort::Open(int portNumber, int baudRate) {
    return OpenDevice(DeviceName(portNumber), baudRate);
}

CFailure CSerialPort::OpenDevice(const std::string& device, const CLine& line) {
    // O_NOCTTY: the module's line must never become our controlling terminal.
    // O_NONBLOCK: every wait is bounded by poll below, never by the device.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program set TIOCEXCL on it.
        return Failed(errno);
    }
    // Two readers of one line each get part of the stream and lose frames unnoticed:
    // the lock keeps out every program that takes it (ours, and most serial tools);
    // TIOCEXCL also those that do not, but root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Failed(reason);
    }
    gone = false;
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        ::ioctl(fd, TIOCEXCL);
        cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        settings.c_cflag |= CS8 | CREAD | CLOCAL;
        settings.c_cflag |= (line.parity != 'N' ? PARENB : 0) | (line.parity == 'O' ? PARODD : 0) |
                            (line.stopBits == 2 ? CSTOPB : 0);
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        cfsetispeed(&settings, SpeedFor(line.baudRate));
        cfsetospeed(&settings, SpeedFor(line.baudRate));
        tcsetattr(fd, TCSANOW, &settings);
        // What the module sent while nobody listened is stale: frames of another time.
        tcflush(fd, TCIFLUSH);
    }
    handle = fd;
    opening = NewOpening();
    open = true;
    return {};
}

void CSerialPort::Close() {
    open = false;
    if (handle != kNoHandle) {
        // The exclusive mode belongs to the terminal, not to this descriptor: it would
        // outlive us while anything else holds the terminal open.
        ::ioctl(Descriptor(handle), TIOCNXCL);
        ::close(Descriptor(handle));
        handle = kNoHandle;
    }
}

int CSerialPort::WriteBytes(const std::uint8_t* bytes, std::size_t length) {
    if (!open || bytes == nullptr) {
        return 0;
    }
    std::size_t written = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLimitMs);
    while (written < length) {
        const ssize_t n = ::write(Descriptor(handle), bytes + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            gone = GoneError(errno);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waiting{Descriptor(handle), POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
    }
    return static_cast<int>(written);
}

int CSerialPort::Read(unsigned char* buffer, int size) {
    if (!open || buffer == nullptr || size <= 0) {
        return 0;
    }
    pollfd waiting{Descriptor(handle), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, kFirstByteWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return 0;
    }
    return ReadBuffered(buffer, size);
}

int CSerialPort::Buffered() const {
    int count = 0;
    return open && ::ioctl(Descriptor(handle), FIONREAD, &count) == 0 ? count : 0;
}

std::intptr_t CSerialPort::ArmReceiveEvent(bool* buffered) const {
    *buffered = false;
    return kNoHandle;
}

int CSerialPort::ReadBuffered(unsigned char* buffer, int size) {
    if (!open || buffer == nullptr || size <= 0) {
        return 0;
    }
    ssize_t n = 0;
    do {
        n = ::read(Descriptor(handle), buffer, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    // A raw line with nothing buffered reads 0 too; only a hangup tells a closed
    // pseudo-terminal or an unplugged adapter apart, or an error of a gone device.
    if (n < 0 && GoneError(errno)) {
        gone = true;
    } else if (n == 0) {
        pollfd hangup{Descriptor(handle), POLLIN, 0};
        gone = ::poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return n > 0 ? static_cast<int>(n) : 0;
}
