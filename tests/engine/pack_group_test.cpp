// Small files by the groups that hold their packs: a cold install of hundreds of files in a few requests,
// and what a lying server or a damaged group costs: the files still end right, by their own packs.
#include "engine/zstd/PackFetch.h"
#include "tests/engine/PackScene.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> SmallFiles(std::uint32_t seed, int count) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string path = "data/set" + std::to_string(i % 9) + "/file" + std::to_string(i) + ".dat";
        files[path] = GameLikeBytes(500 + static_cast<std::size_t>(i * 131 % 40000),
                                    seed + static_cast<std::uint32_t>(i));
    }
    files["world.pak"] = GameLikeBytes(1024 * 1024, seed);
    return files;
}

// The group objects files.xml names.
std::set<std::string> Groups(const PackScene& scene) {
    std::istringstream manifest(ReadWholeFile(scene.Out() + "files.xml"));
    std::set<std::string> groups;
    for (std::string line; std::getline(manifest, line);) {
        const std::size_t at = line.find(" group=\"");
        if (at != std::string::npos)
            groups.insert(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    return groups;
}

void ExpectFolder(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files)
        ASSERT_EQ(ReadWholeFile(path), bytes) << path;
}

int Count(const std::vector<std::string>& asked, const std::string& prefix) {
    return static_cast<int>(std::count_if(asked.begin(), asked.end(),
                                          [&](const std::string& a) { return a.rfind(prefix, 0) == 0; }));
}

TEST(PackGroups, ColdInstallOfManySmallFilesTakesAFewRequests) {
    PackScene scene;
    const auto files = SmallFiles(1, 400);
    ReleaseOptions options;
    options.format = ReleaseFormat::Zstd;
    scene.Publish(files, options);
    const std::set<std::string> groups = Groups(scene);
    ASSERT_GE(groups.size(), 2u);
    scene.Update();
    ExpectFolder(files);
    const std::vector<std::string> asked = scene.Asked();
    // Each group whole, then the one large file's index and pack.
    EXPECT_EQ(asked.size(), groups.size() + 2) << ::testing::PrintToString(asked);
    EXPECT_EQ(Count(asked, "GET z/*.idx"), 1);
    EXPECT_EQ(scene.host->LastStatus(), RunStatus::Complete);
    EXPECT_TRUE(scene.boxes.Boxes().empty());

    // An update of two small files asks for their bytes alone, by ranges.
    auto next = files;
    next["data/set1/file10.dat"] = GameLikeBytes(3000, 77);
    next["data/set2/file200.dat"] = GameLikeBytes(9000, 78);
    options.patches = 0;
    scene.Publish(next, options);
    scene.Update();
    ExpectFolder(next);
    EXPECT_EQ(scene.Asked().size(), 2u) << ::testing::PrintToString(scene.Asked());
    EXPECT_LT(scene.FileBytesFetched(), 12000 + 2 * 1024);
}

constexpr int kFiles = 120;

struct GroupFault {
    const char* name;
    // Answers a request of a group object in its own way; nothing: as stored.
    std::function<std::optional<TestServer::Reply>(const TestServer::Request&, const std::string& file)>
        reply;
    bool ownPacks; // the members that went wrong come by their own index and pack
};

// What the server can do to a group's bytes: each ends with the right folder and no box.
TEST(PackGroups, EachFaultOfAGroupEndsWithTheRightFiles) {
    const GroupFault faults[] = {
        {"range ignored: the whole group answers each range",
         [](const TestServer::Request&, const std::string& file) {
             TestServer::Reply reply;
             reply.file = file;
             reply.ignoreRange = true;
             return std::optional(reply);
         },
         false},
        {"missing (404)",
         [](const TestServer::Request&, const std::string&) {
             TestServer::Reply reply;
             reply.status = 404;
             reply.body = "not here";
             return std::optional(reply);
         },
         true},
        {"other bytes: every member damaged",
         [](const TestServer::Request&, const std::string& file) {
             std::string bytes = ReadWholeFile(file);
             for (std::size_t i = 0; i < bytes.size(); i += 97)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
             TestServer::Reply reply;
             reply.body = bytes;
             return std::optional(reply);
         },
         true},
        {"cut after the first kilobytes",
         [](const TestServer::Request&, const std::string& file) {
             TestServer::Reply reply;
             reply.body = ReadWholeFile(file).substr(0, 5000);
             reply.ignoreRange = true;
             return std::optional(reply);
         },
         true},
    };
    for (const GroupFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        PackScene scene;
        const auto files = SmallFiles(3, kFiles);
        ReleaseOptions options;
        options.format = ReleaseFormat::Zstd;
        scene.Publish(files, options);
        const std::set<std::string> groups = Groups(scene);
        scene.server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
            if (groups.count(r.path) == 0)
                return std::nullopt;
            return fault.reply(r, scene.Out() + r.path);
        });
        scene.Update();
        scene.server.SetHook(nullptr);
        ExpectFolder(files);
        EXPECT_TRUE(scene.boxes.Boxes().empty());
        EXPECT_EQ(scene.FellBack(), std::vector<std::string>()) << "no member left for .bz2";
        const int indexes = Count(scene.Asked(), "GET z/*.idx");
        if (fault.ownPacks)
            EXPECT_GT(indexes, kFiles / 2)
                << "the members by their own packs " << ::testing::PrintToString(scene.Asked());
        else
            EXPECT_EQ(indexes, 1) << "only the large file's";
    }
}

// Groups that stall cost one silence limit for the run: no further group, index or pack is asked for, and
// the files come by .bz2.
TEST(PackGroups, StalledGroupsCostOneSilenceLimit) {
    PackScene scene;
    const auto files = SmallFiles(5, kFiles);
    scene.Publish(files);
    const std::set<std::string> groups = Groups(scene);
    scene.UpdateWithStalledObjects();
    ExpectFolder(files);
    const std::vector<std::string> asked = scene.Asked();
    // The groups asked for side by side at first, nothing of z/ after them.
    EXPECT_LE(Count(asked, "GET z/"), static_cast<int>(std::min<std::size_t>(groups.size(), 4)))
        << ::testing::PrintToString(asked);
    EXPECT_EQ(scene.FellBack(), std::vector<std::string>(files.size(), "route unreachable"));
    EXPECT_TRUE(scene.boxes.Boxes().empty());
}

} // namespace
