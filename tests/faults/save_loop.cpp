// save_loop TARGET unnamed|named: for every byte read on standard input,
// forks a saver that saves the two stress contents into TARGET in turn until
// it is killed, writes the saver's process id on standard output and, once
// the saver is gone and reaped (its files and locks closed), writes "gone".
// With "named" the temporaries are named, as on a file system without
// unnamed files. This process itself never calls the library, so each saver
// starts from a clean copy of it, however often the test kills one.
#include <cstdio>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "CorvalCodecs.h"
#include "StressContents.h"
#include "SystemCallFaults.h"

namespace {

[[noreturn]] void saveForever(const char* target) {
    CorvalBytes contents[2];
    for (int which = 0; which < 2; ++which) {
        const std::vector<char> content = corval::test::stressContent(which);
        contents[which] = {std::shared_ptr<char>(new char[content.size()], std::default_delete<char[]>()),
                           content.size()};
        std::memcpy(contents[which].data.get(), content.data(), content.size());
    }
    CorvalCodecs codecs({'q', 1});
    for (unsigned long long round = 0;; ++round)
        if (codecs.save(target, contents[round % 2]) != CorvalCodecs::Ok)
            _exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_loop TARGET unnamed|named\n");
        return 2;
    }
    corval::test::refuse_unnamed_files = std::strcmp(argv[2], "named") == 0;
    char command;
    while (::read(STDIN_FILENO, &command, 1) == 1) {
        const pid_t saver = ::fork();
        if (saver < 0)
            return 1;
        if (saver == 0)
            saveForever(argv[1]);
        std::printf("%d\n", static_cast<int>(saver));
        std::fflush(stdout);
        int status = 0;
        ::waitpid(saver, &status, 0);
        std::printf("gone\n");
        std::fflush(stdout);
    }
    return 0;
}
