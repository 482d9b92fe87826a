/* The reference for the module host's benchmark: the least a program can do to take
 * the modules' streams, and nothing else. It opens each device, makes it raw, starts
 * the module's stream, and then only waits and reads, in one epoll set or one poll over
 * every device, for SECONDS. Prints the frames it saw (their closing TIME lines).
 * With --send PORT it also sends 190 bytes (a state message's size) to a TCP
 * listener on 127.0.0.1:PORT at each frame: the least a bridge adds.
 *   bare_read_loop epoll|poll [--send PORT] SECONDS DEVICE... */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kMaxDevices = 256 };

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Counts the lines that begin "#TIME", across reads. */
struct Counter {
    int column;
    int matched;
    long frames;
};

static int sink = -1;

static void Count(struct Counter* c, const char* bytes, ssize_t n) {
    static const char kTime[] = "#TIME";
    static const char kState[190] = {0};
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') {
            c->column = 0;
            c->matched = 0;
            continue;
        }
        if (c->column == c->matched && c->matched < 5 && bytes[i] == kTime[c->matched]) {
            if (++c->matched == 5) {
                ++c->frames;
                if (sink >= 0 && send(sink, kState, sizeof kState, 0) < 0) {
                    perror("send");
                }
            }
        }
        ++c->column;
    }
}

int main(int argc, char** argv) {
    int first = 2;
    if (argc > 3 && strcmp(argv[2], "--send") == 0) {
        struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[3]))};
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sink = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(sink, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(sink, (struct sockaddr*)&to, sizeof to) != 0) {
            perror("connect");
            return 1;
        }
        first = 4;
    }
    if (argc < first + 2 || (strcmp(argv[1], "epoll") != 0 && strcmp(argv[1], "poll") != 0) ||
        argc - first - 1 > kMaxDevices) {
        fprintf(stderr, "usage: bare_read_loop epoll|poll [--send PORT] SECONDS DEVICE...\n");
        return 2;
    }
    const int useEpoll = strcmp(argv[1], "epoll") == 0;
    const double seconds = atof(argv[first]);
    const int count = argc - first - 1;
    int fds[kMaxDevices];
    struct Counter counters[kMaxDevices];
    memset(counters, 0, sizeof counters);
    const int epoll = useEpoll ? epoll_create1(0) : -1;
    struct pollfd polled[kMaxDevices];
    for (int i = 0; i < count; ++i) {
        const char* device = argv[first + 1 + i];
        fds[i] = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fds[i] < 0) {
            perror(device);
            return 1;
        }
        struct termios tty;
        if (tcgetattr(fds[i], &tty) == 0) {
            cfmakeraw(&tty);
            cfsetspeed(&tty, B9600);
            tcsetattr(fds[i], TCSANOW, &tty);
        }
        if (write(fds[i], "$LU,DAT,ON\r\n", 12) != 12) {
            perror(device);
            return 1;
        }
        if (useEpoll) {
            struct epoll_event event = {.events = EPOLLIN, .data.u32 = (unsigned)i};
            epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
        }
        polled[i].fd = fds[i];
        polled[i].events = POLLIN;
    }
    const double end = Now() + seconds;
    char buffer[4096];
    struct epoll_event events[kMaxDevices];
    for (double now = Now(); now < end; now = Now()) {
        const int timeout = (int)((end - now) * 1000) + 1;
        if (useEpoll) {
            const int n = epoll_wait(epoll, events, count, timeout);
            for (int k = 0; k < n; ++k) {
                const int i = (int)events[k].data.u32;
                const ssize_t got = read(fds[i], buffer, sizeof buffer);
                Count(&counters[i], buffer, got);
            }
        } else if (poll(polled, (nfds_t)count, timeout) > 0) {
            for (int i = 0; i < count; ++i) {
                if (polled[i].revents != 0) {
                    const ssize_t got = read(fds[i], buffer, sizeof buffer);
                    Count(&counters[i], buffer, got);
                }
            }
        }
    }
    long frames = 0;
    for (int i = 0; i < count; ++i) {
        frames += counters[i].frames;
    }
    printf("frames %ld\n", frames);
    return 0;
}
