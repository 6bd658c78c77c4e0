#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "FaultTestSupport.h"
#include "SystemCallFaults.h"
#include "support/BufferTestSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace corval::test;

// Something other than a readable regular file at a path where a container
// file was; each returns the path to use.
fs::path fileReplacedByAFolder(const fs::path& folder) {
    const fs::path path = folder / "c.prvl";
    writeFile(path, "container");
    fs::remove(path);
    fs::create_directories(path / "inside");
    return path;
}

fs::path fifo(const fs::path& folder) {
    const fs::path path = folder / "c.prvl";
    if (::mkfifo(path.c_str(), 0644) != 0)
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    return path;
}

// The socket file stays after its descriptor is closed.
fs::path socketFile(const fs::path& folder) {
    const fs::path path = folder / "c.prvl";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    ::close(socket);
    return path;
}

fs::path linkToAFolder(const fs::path& folder) {
    fs::create_directory(folder / "elsewhere");
    fs::create_directory_symlink("elsewhere", folder / "c.prvl");
    return folder / "c.prvl";
}

// Resolving the path fails with ELOOP.
fs::path loopOfLinks(const fs::path& folder) {
    fs::create_symlink("b.prvl", folder / "c.prvl");
    fs::create_symlink("c.prvl", folder / "b.prvl");
    return folder / "c.prvl";
}

// A device that never runs out of bytes: refused, not read until memory ends.
fs::path endlessDevice(const fs::path&) { return "/dev/zero"; }

// One component longer than any file name may be: ENAMETOOLONG.
fs::path nameTooLong(const fs::path& folder) { return folder / (std::string(300, 'n') + ".prvl"); }

struct Occupant {
    const char* name;
    fs::path (*place)(const fs::path& folder);
};

class LoadWhereNoFileIs : public FaultTest, public ::testing::WithParamInterface<Occupant> {};

// load and read (which loads first) return the open error: no exception, no
// wait for a FIFO's writer, and the caller's buffer and image as they were.
TEST_P(LoadWhereNoFileIs, RefusesWithTheOpenError) {
    const std::string path = GetParam().place(folder).string();
    const CorvalBytes before = ownedCopy({'o', 'l', 'd'});
    CorvalBytes bytes = before;
    cv::Mat image(2, 2, CV_8UC1, cv::Scalar(7));
    const cv::Mat image_before = image.clone();
    const LogCapture log;
    EXPECT_EQ(codecs.load(path.c_str(), bytes), CorvalCodecs::FileOpenError);
    EXPECT_EQ(codecs.read(path.c_str(), image), CorvalCodecs::FileOpenError);
    EXPECT_EQ(bytes.data, before.data);
    EXPECT_EQ(bytes.size, 3u);
    EXPECT_TRUE(sameImage(image, image_before));
    EXPECT_EQ(log.messages("load"),
              (std::vector<std::string>{"Start", "File open error.", "Start", "File open error."}));
    EXPECT_TRUE(log.messages("decode").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, LoadWhereNoFileIs,
                         ::testing::Values(Occupant{"FileReplacedByAFolder", fileReplacedByAFolder},
                                           Occupant{"Fifo", fifo}, Occupant{"Socket", socketFile},
                                           Occupant{"EndlessDevice", endlessDevice},
                                           Occupant{"LinkToAFolder", linkToAFolder},
                                           Occupant{"LoopOfLinks", loopOfLinks},
                                           Occupant{"NameTooLong", nameTooLong}),
                         [](const auto& info) { return std::string(info.param.name); });

class SaveWhereNoFileCanBe : public FaultTest, public ::testing::WithParamInterface<Occupant> {};

// Nothing may replace a folder or a socket, a loop of links ends at no file,
// and a name too long names nothing: refused, and what was there stays.
TEST_P(SaveWhereNoFileCanBe, RefusesWithTheOpenError) {
    const fs::path path = GetParam().place(folder);
    const auto before = filesIn(folder);
    const LogCapture log;
    EXPECT_EQ(codecs.save(path.string().c_str(), ownedCopy({'n', 'e', 'w'})), CorvalCodecs::FileOpenError);
    EXPECT_EQ(log.messages("save"), (std::vector<std::string>{"Start", "File open error."}));
    EXPECT_EQ(filesIn(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveWhereNoFileCanBe,
                         ::testing::Values(Occupant{"FileReplacedByAFolder", fileReplacedByAFolder},
                                           Occupant{"LinkToAFolder", linkToAFolder},
                                           Occupant{"NameTooLong", nameTooLong}, Occupant{"Socket", socketFile},
                                           Occupant{"LoopOfLinks", loopOfLinks}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary file's name does not grow with the target's: the longest
// name the file system takes can be saved to and loaded back, also where
// the temporary needs a name.
TEST_F(FaultTest, SaveTakesTheLongestNameTheFileSystemTakes) {
    const fs::path path = folder / (std::string(250, 'n') + ".prvl");
    for (const bool named_temporary : {false, true}) {
        refuse_unnamed_files = named_temporary;
        const CorvalCodecs::ErrorCode saved = codecs.save(path.string().c_str(), ownedCopy({'n', 'e', 'w'}));
        refuse_unnamed_files = false;
        ASSERT_EQ(saved, CorvalCodecs::Ok) << "named temporary: " << named_temporary;
        CorvalBytes bytes;
        EXPECT_EQ(codecs.load(path.string().c_str(), bytes), CorvalCodecs::Ok);
        EXPECT_EQ(bytes.size, 3u);
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{path.filename().string()});
    }
}

} // namespace
