#include "engine/zstd/PackFetch.h"
#include "platform/Files.h"
#include "tests/engine/PackScene.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

constexpr std::size_t kSize = 3 * 1024 * 1024;
const std::string kBase = GameLikeBytes(kSize, 1);

struct EditCase {
    const char* name;
    std::function<std::string(const std::string&)> edit;
    std::int64_t bound; // file bytes fetched at most
};

// Each edit of a 3 MiB file, one release ahead of the player: the file ends right, by far fewer bytes than
// the whole file, and the .bz2 is never asked for.
TEST(PackRoute, EditsFetchOnlyAboutWhatChanged) {
    const EditCase cases[] = {
        {"no change", [](const std::string& b) { return b; }, 0},
        {"append 2 %", [](const std::string& b) { return b + NoiseBytes(kSize / 50, 9); },
         2 * kSize / 50 + 20000},
        {"insert in the middle",
         [](const std::string& b) {
             return b.substr(0, kSize / 2) + NoiseBytes(30000, 8) + b.substr(kSize / 2);
         },
         80000},
        {"5 % overwritten in one region",
         [](const std::string& b) { return Overwrite(b, kSize / 3, kSize / 20, 7); }, 2 * kSize / 20 + 20000},
        {"100 scattered small edits",
         [](const std::string& b) {
             std::string e = b;
             for (std::size_t i = 0; i < 100; ++i)
                 e[(i * 7919 * 31) % kSize] ^= 0x5a;
             return e;
         },
         60000},
        {"a block moved", [](const std::string& b) { return b.substr(256 * 1024) + b.substr(0, 256 * 1024); },
         60000},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        PackScene scene;
        scene.Publish({{"data/world.pak", kBase}, {"readme.txt", "hello"}});
        scene.Update();
        ASSERT_EQ(ReadWholeFile("data/world.pak"), kBase);
        const std::string next = c.edit(kBase);
        scene.Publish({{"data/world.pak", next}, {"readme.txt", "hello"}});
        scene.Update();
        EXPECT_EQ(ReadWholeFile("data/world.pak"), next);
        EXPECT_LE(scene.FileBytesFetched(), c.bound);
        for (const std::string& asked : scene.Asked())
            EXPECT_EQ(asked.find(".bz2"), std::string::npos) << asked;
        EXPECT_TRUE(scene.boxes.Boxes().empty());
        EXPECT_EQ(scene.host->LastStatus(), c.bound == 0 ? RunStatus::UpToDate : RunStatus::Complete);
    }
}

// The player one, two and five releases behind, an edit in another place in each release: a patch where
// the release kept one from the player's content, else the chunks.
TEST(PackRoute, ReleasesBehindComeByPatchOrByChunks) {
    for (const int behind : {1, 2, 5}) {
        SCOPED_TRACE(behind);
        PackScene scene;
        std::string content = kBase;
        scene.Publish({{"world.pak", content}});
        scene.Update();
        for (int r = 0; r < behind; ++r) {
            content = Overwrite(content, (static_cast<std::size_t>(r) * 577 * 1024) % (kSize - 40000), 40000,
                                100 + static_cast<std::uint32_t>(r));
            scene.Publish({{"world.pak", content}});
        }
        scene.Update();
        EXPECT_EQ(ReadWholeFile("world.pak"), content);
        const std::vector<std::string> asked = scene.Asked();
        ASSERT_FALSE(asked.empty());
        if (behind <= 3) {
            EXPECT_EQ(asked, (std::vector<std::string>{"GET z/*.patch"}));
            EXPECT_LE(scene.FileBytesFetched(), behind * 40000 + 10000);
        } else {
            EXPECT_EQ(asked.front(), "GET z/*.idx");
            // Each edit costs the chunks it touches, about two of 64 KiB.
            EXPECT_LE(scene.FileBytesFetched(), behind * 3 * 65536 + 10000);
        }
        EXPECT_TRUE(scene.boxes.Boxes().empty());
    }
}

// Edits far apart need a range each: the first goes alone, the others side by side over a few connections
// (never more than four at once), each answered late as by a far server; the file ends right from ranges
// alone.
TEST(PackRoute, RangesGoSideBySideOverAFewConnections) {
    PackScene scene;
    scene.Publish({{"world.pak", kBase}});
    scene.Update();
    std::string next = kBase;
    for (std::size_t k = 0; k < 7; ++k)
        next = Overwrite(next, 200000 + k * 400000, 100, 30 + static_cast<std::uint32_t>(k));
    ReleaseOptions options;
    options.patches = 0;
    scene.Publish({{"world.pak", next}}, options);
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    scene.server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (!r.path.ends_with(".zst") || r.range.empty())
            return std::nullopt;
        const int now = ++inFlight;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --inFlight;
        return std::nullopt;
    });
    scene.Update();
    scene.server.SetHook(nullptr);
    EXPECT_EQ(ReadWholeFile("world.pak"), next);
    const std::vector<std::string> asked = scene.Asked();
    ASSERT_EQ(asked.size(), 8u) << "the index and a range per edit";
    EXPECT_EQ(asked.front(), "GET z/*.idx");
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].rfind("GET z/*.zst bytes=", 0), 0u) << asked[i];
    EXPECT_EQ(most.load(), 4);
    EXPECT_TRUE(scene.boxes.Boxes().empty());
}

// A cold install takes whole packs, one request each after the index; the files are as released, with
// their run bits, and the kept indexes let the next update reuse chunks without reading the files again.
TEST(PackRoute, ColdInstallTakesWholePacks) {
    PackScene scene;
    const std::string tool = GameLikeBytes(200000, 5);
    ReleaseOptions options;
    options.executable = {QStringLiteral("bin/tool")};
    scene.Publish({{"bin/tool", tool}, {"world.pak", kBase}}, options);
    scene.Update();
    EXPECT_EQ(ReadWholeFile("bin/tool"), tool);
    EXPECT_TRUE(QFileInfo(QStringLiteral("bin/tool")).isExecutable());
    EXPECT_EQ(ReadWholeFile("world.pak"), kBase);
    std::vector<std::string> asked = scene.Asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"GET z/*.idx", "GET z/*.idx", "GET z/*.zst", "GET z/*.zst"}));
    EXPECT_EQ(scene.host->LastStatus(), RunStatus::Complete);
    EXPECT_TRUE(scene.boxes.Boxes().empty());
    EXPECT_TRUE(platform::StampOf(
        KeptIndexPath(IndexFolderFor(scene.folder.Path() + "data.dat"), QStringLiteral("world.pak"))));
}

// A launcher told to keep to .bz2 reads a both release as before packs.
TEST(PackRoute, WithoutPacksTheBz2AreRead) {
    PackScene scene;
    scene.Publish({{"world.pak", kBase}, {"small.txt", "small"}});
    scene.Update(false);
    EXPECT_EQ(ReadWholeFile("world.pak"), kBase);
    EXPECT_EQ(scene.Asked(), (std::vector<std::string>{"POST download.php"}));
}

} // namespace
