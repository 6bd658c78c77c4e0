// The saver processes of the stress tests. This process never calls the
// library before it becomes a saver, so each saver starts from a clean copy
// of it, however often a test kills one.
//
// save_loop TARGET unnamed|named: for every byte read on standard input,
// forks a saver that saves the two stress contents into TARGET in turn until
// it is killed, writes the saver's process id on standard output and, once
// the saver is gone and reaped (its files and locks closed), writes "gone".
// With "named" the temporaries are named, as on a file system without
// unnamed files.
//
// save_loop TARGET rounds COUNT WHICH SIZE [nobody] [truncate-delay=US]:
// saves stress content WHICH of base size SIZE into TARGET COUNT times, then
// writes "saved S refused R failed F" (Ok, FileOpenError, any other result)
// on standard output. With "nobody" it first becomes the user nobody, so that
// permission bits bind it although the tests run as root; exit status 3 when
// it cannot. With truncate-delay each ftruncate of the library waits US
// microseconds first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CorvalCodecs.h"
#include "StressContents.h"
#include "SystemCallFaults.h"

namespace {

CorvalBytes ownedContent(int which, std::size_t base_size = 300000) {
    const std::vector<char> content = corval::test::stressContent(which, base_size);
    CorvalBytes bytes{std::shared_ptr<char>(new char[content.size()], std::default_delete<char[]>()),
                      content.size()};
    std::memcpy(bytes.data.get(), content.data(), content.size());
    return bytes;
}

[[noreturn]] void saveForever(const char* target) {
    const CorvalBytes contents[2] = {ownedContent(0), ownedContent(1)};
    CorvalCodecs codecs({'q', 1});
    for (unsigned long long round = 0;; ++round)
        if (codecs.save(target, contents[round % 2]) != CorvalCodecs::Ok)
            _exit(1);
}

int forkSaversOnRequest(const char* target) {
    char command;
    while (::read(STDIN_FILENO, &command, 1) == 1) {
        const pid_t saver = ::fork();
        if (saver < 0)
            return 1;
        if (saver == 0)
            saveForever(target);
        std::printf("%d\n", static_cast<int>(saver));
        std::fflush(stdout);
        int status = 0;
        ::waitpid(saver, &status, 0);
        std::printf("gone\n");
        std::fflush(stdout);
    }
    return 0;
}

bool becomeNobody() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0;
}

int saveRounds(const char* target, long rounds, int which, std::size_t base_size) {
    const CorvalBytes content = ownedContent(which, base_size);
    CorvalCodecs codecs({'q', 1});
    long saved = 0;
    long refused = 0;
    long failed = 0;
    for (long round = 0; round < rounds; ++round) {
        const CorvalCodecs::ErrorCode result = codecs.save(target, content);
        ++(result == CorvalCodecs::Ok ? saved : result == CorvalCodecs::FileOpenError ? refused : failed);
    }
    std::printf("saved %ld refused %ld failed %ld\n", saved, refused, failed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[2], "unnamed") == 0 || std::strcmp(argv[2], "named") == 0)) {
        corval::test::refuse_unnamed_files = std::strcmp(argv[2], "named") == 0;
        return forkSaversOnRequest(argv[1]);
    }
    if (argc >= 6 && std::strcmp(argv[2], "rounds") == 0) {
        for (int option = 6; option < argc; ++option) {
            if (std::strcmp(argv[option], "nobody") == 0) {
                if (!becomeNobody())
                    return 3;
            } else if (std::strncmp(argv[option], "truncate-delay=", 15) == 0) {
                corval::test::ftruncate_delay_microseconds = std::atoi(argv[option] + 15);
            } else {
                return 2;
            }
        }
        return saveRounds(argv[1], std::atol(argv[3]), std::atoi(argv[4]),
                          static_cast<std::size_t>(std::atol(argv[5])));
    }
    std::fprintf(stderr, "usage: save_loop TARGET unnamed|named\n"
                         "       save_loop TARGET rounds COUNT WHICH SIZE [nobody] [truncate-delay=US]\n");
    return 2;
}
