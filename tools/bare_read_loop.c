/* The reference for the module host's benchmark: the least a program can do to take
 * the modules' streams, and nothing else. It opens each device, makes it raw, starts
 * the module's stream, and then only waits and reads, in one epoll set or one poll over
 * every device, for SECONDS. Prints the frames it saw (their closing TIME lines).
 *   bare_read_loop epoll|poll SECONDS DEVICE... */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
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

static void Count(struct Counter* c, const char* bytes, ssize_t n) {
    static const char kTime[] = "#TIME";
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') {
            c->column = 0;
            c->matched = 0;
            continue;
        }
        if (c->column == c->matched && c->matched < 5 && bytes[i] == kTime[c->matched]) {
            if (++c->matched == 5) {
                ++c->frames;
            }
        }
        ++c->column;
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || (strcmp(argv[1], "epoll") != 0 && strcmp(argv[1], "poll") != 0) ||
        argc - 3 > kMaxDevices) {
        fprintf(stderr, "usage: bare_read_loop epoll|poll SECONDS DEVICE...\n");
        return 2;
    }
    const int useEpoll = strcmp(argv[1], "epoll") == 0;
    const double seconds = atof(argv[2]);
    const int count = argc - 3;
    int fds[kMaxDevices];
    struct Counter counters[kMaxDevices];
    memset(counters, 0, sizeof counters);
    const int epoll = useEpoll ? epoll_create1(0) : -1;
    struct pollfd polled[kMaxDevices];
    for (int i = 0; i < count; ++i) {
        fds[i] = open(argv[i + 3], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fds[i] < 0) {
            perror(argv[i + 3]);
            return 1;
        }
        struct termios tty;
        if (tcgetattr(fds[i], &tty) == 0) {
            cfmakeraw(&tty);
            cfsetspeed(&tty, B9600);
            tcsetattr(fds[i], TCSANOW, &tty);
        }
        if (write(fds[i], "$LU,DAT,ON\r\n", 12) != 12) {
            perror(argv[i + 3]);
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
