// Started by the spawn tests: writes what it was given to the file named by
// its first argument, then exits.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string out = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) return 3;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    std::fprintf(f, "sessionLeader=%d\n", getsid(0) == getpid() ? 1 : 0);
    char target[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    std::fprintf(f, "stdin=%s\n", n > 0 ? target : "?");
    for (int fd : {1, 2}) {
        char output[PATH_MAX] = {0};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t length = readlink(link.c_str(), output, sizeof output - 1);
        std::fprintf(f, "output%d=%s\n", fd, length > 0 ? output : "?");
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != self && fd != fileno(f)) std::fprintf(f, "fd=%d\n", fd);
        }
        closedir(d);
    }
    std::fclose(f);
    // Appears only once complete.
    return std::rename(out.c_str(), argv[1]) == 0 ? 0 : 4;
}
