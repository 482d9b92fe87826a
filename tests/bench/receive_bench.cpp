// The receive path against a bare line loop, on one stream of realistic frames fed
// in 256-byte chunks as the controller feeds them. Prints a table: throughput of
// each, their ratio, and heap allocations per line. Exits non-zero only when the
// receive path allocates; the figures themselves are for reading, not for judging.
//   receive_bench [MEGABYTES]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "protocol/receive_path.h"

namespace {

long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::size_t kChunk = 256;

// What a module sends in a frame, varied from frame to frame as real readings are.
std::string Stream(std::size_t bytes, long* lines) {
    std::string stream;
    char frame[512];
    for (long n = 0; stream.size() < bytes; ++n) {
        const int length = std::snprintf(
            frame, sizeof frame,
            "#TIME,%ld\r\n#TMP,1,%.1f\r\n#TMP,2,%.2f\r\n#ADC,1,%.3f\r\n#ADC,2,%.3f\r\n"
            "#IMPL,1,%ld\r\n#RD,ALL,%d%d%d%d%d\r\n",
            100000 + n, 20.0 + static_cast<double>(n % 100) / 10.0,
            -5.0 + static_cast<double>(n % 37) / 4.0, static_cast<double>(n % 330) / 100.0,
            static_cast<double>(n % 500) / 151.0, n * 3, static_cast<int>(n & 1),
            static_cast<int>((n >> 1) & 1), 0, 1, static_cast<int>((n >> 4) & 1));
        stream.append(frame, static_cast<std::size_t>(length));
        *lines += 7;
    }
    return stream;
}

// The least a receiver must do: gather bytes into a line, hand each CR LF line on.
long handedOver = 0;
__attribute__((noinline)) void TakeLine(const unsigned char* line, int length) {
    handedOver += line[0] + length;
}

struct CBareLoop {
    unsigned char buffer[512];
    std::size_t count = 0;
    unsigned char previous = 0;

    void Feed(const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (count >= sizeof buffer) {
                count = 0;
            }
            buffer[count++] = bytes[i];
            if (bytes[i] == '\n' && previous == '\r') {
                TakeLine(buffer, static_cast<int>(count));
                count = 0;
            }
            previous = bytes[i];
        }
    }
};

// The receive path, counting what it returns.
struct CCountedPath {
    CReceivePath path;
    long frames = 0;
    long repaints = 0;

    void Feed(const unsigned char* bytes, std::size_t n) {
        for (int at = 0, left = static_cast<int>(n); at < left;) {
            int took = 0;
            const EReceived news = path.Take(bytes + at, left - at, &took);
            at += took;
            frames += news == EReceived::Frame ? 1 : 0;
            repaints += news == EReceived::Inputs ? 1 : 0;
        }
    }
};

// Best of several runs over the whole stream, in seconds; counts the allocations of
// the last run.
template <typename Receiver>
double Time(const std::string& stream, long* allocated) {
    double best = 1e9;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    for (int run = 0; run < 5; ++run) {
        Receiver receiver;
        const long before = allocations;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            const std::size_t n = stream.size() - at < kChunk ? stream.size() - at : kChunk;
            receiver.Feed(bytes + at, n);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        *allocated = allocations - before;
        best = took.count() < best ? took.count() : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 32.0;
    long lines = 0;
    const std::string stream = Stream(static_cast<std::size_t>(megabytes * 1e6), &lines);
    long bareAllocations = 0;
    long pathAllocations = 0;
    const double bare = Time<CBareLoop>(stream, &bareAllocations);
    const double path = Time<CCountedPath>(stream, &pathAllocations);
    const double mb = static_cast<double>(stream.size()) / 1e6;
    std::printf("%.0f MB of frames, %ld lines, in %zu-byte chunks; best of 5 runs\n\n", mb, lines,
                kChunk);
    std::printf("| %-30s | %9s | %8s | %11s |\n", "loop", "MB/s", "ns/line", "allocs/line");
    std::printf("|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(11, '-').c_str(),
                std::string(10, '-').c_str(), std::string(13, '-').c_str());
    const auto row = [&](const char* name, double seconds, long allocated) {
        std::printf("| %-30s | %9.1f | %8.1f | %11.3f |\n", name, mb / seconds,
                    seconds * 1e9 / static_cast<double>(lines),
                    static_cast<double>(allocated) / static_cast<double>(lines));
    };
    row("bare line loop", bare, bareAllocations);
    row("assembler and parser", path, pathAllocations);
    std::printf("\nreceive path / bare loop: %.2f times the cost\n", path / bare);
    return pathAllocations == 0 ? 0 : 1;
}
