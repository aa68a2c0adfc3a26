#include "engine/zstd/PackFetch.h"
#include "formats/PackIndex.h"
#include "tests/engine/PackScene.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPath = "data/world.pak";

constexpr std::size_t kSize = 1024 * 1024;
const std::string kFirst = GameLikeBytes(kSize, 1);
// Two edits half a megabyte apart: the chunk way asks for two ranges of the pack.
const std::string kSecond = Overwrite(Overwrite(kFirst, kSize / 4, 20000, 2), 3 * kSize / 4, 20000, 3);

// The release objects the current files.xml names for a path ("z/....zst" and so on).
struct Objects {
    std::string pack;
    std::string index;
    std::vector<std::string> patches;
};

std::string Attribute(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

Objects ObjectsOf(const PackScene& scene, std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    std::istringstream manifest(ReadWholeFile(scene.Out() + "files.xml"));
    Objects objects;
    bool inEntry = false;
    for (std::string line; std::getline(manifest, line);) {
        if (!inEntry && Attribute(line, "path") == path) {
            objects.pack = Attribute(line, "pack");
            objects.index = Attribute(line, "index");
            inEntry = line.find("/>") == std::string::npos;
        } else if (inEntry && line.rfind("<patch ", 0) == 0) {
            objects.patches.push_back(Attribute(line, "path"));
        } else if (inEntry) {
            break;
        }
    }
    return objects;
}

PackIndex IndexOf(const std::string& file) {
    PackIndex index;
    const std::string bytes = ReadWholeFile(file);
    EXPECT_TRUE(ParsePackIndex(QByteArray::fromStdString(bytes), index)) << file;
    return index;
}

// Where each frame of the pack starts, and its end.
std::vector<std::int64_t> FrameStarts(const PackIndex& index) {
    std::vector<std::int64_t> starts{0};
    for (const PackChunk& chunk : index.chunks)
        starts.push_back(starts.back() + chunk.compressedLength);
    return starts;
}

void FlipByte(const std::string& file, std::size_t at) {
    std::string bytes = ReadWholeFile(file);
    ASSERT_LT(at, bytes.size()) << file;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    WriteWholeFile(file, bytes);
}

// The requests of the last run past the manifest, by kind: "idx", "zst", "zst range", "patch", "bz2".
std::vector<std::string> Kinds(const PackScene& scene) {
    std::vector<std::string> kinds;
    for (const TestServer::Request& r : scene.server.Requests()) {
        if (r.path == "files.xml" || r.path == "files.xml.sig")
            continue;
        if (r.method == "POST" || r.path.ends_with(".bz2")) {
            kinds.push_back("bz2");
            continue;
        }
        kinds.push_back(r.path.substr(r.path.rfind('.') + 1) + (r.range.empty() ? "" : " range"));
    }
    return kinds;
}

std::vector<std::string> PackRanges(const PackScene& scene, const std::string& pack) {
    std::vector<std::string> ranges;
    for (const TestServer::Request& r : scene.server.Requests()) {
        if (r.path == pack)
            ranges.push_back(r.range);
    }
    return ranges;
}

// Gives the attributes these values on the manifest line of `path`.
void SetAttributes(const PackScene& scene, std::string path,
                   const std::map<std::string, std::string>& values) {
    std::replace(path.begin(), path.end(), '/', '\\');
    std::istringstream manifest(ReadWholeFile(scene.Out() + "files.xml"));
    std::string written;
    for (std::string line; std::getline(manifest, line);) {
        if (Attribute(line, "path") == path) {
            for (const auto& [name, value] : values) {
                const std::string key = " " + name + "=\"";
                const std::size_t from = line.find(key) + key.size();
                ASSERT_NE(from, std::string::npos + key.size()) << name;
                line.replace(from, line.find('"', from) - from, value);
            }
        }
        written += line + "\n";
    }
    WriteWholeFile(scene.Out() + "files.xml", written);
}

// The chunks of the release's index that the player's kept index of release 1 lacks.
std::vector<std::size_t> NewChunks(const PackScene& scene, const Objects& objects) {
    const PackIndex kept =
        IndexOf(KeptIndexPath(IndexFolderFor(scene.folder.Path() + "data.dat"), QString::fromStdString(kPath))
                    .toStdString());
    const PackIndex index = IndexOf(scene.Out() + objects.index);
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        if (std::none_of(kept.chunks.begin(), kept.chunks.end(),
                         [&](const PackChunk& c) { return c.sha256 == index.chunks[i].sha256; }))
            fresh.push_back(i);
    }
    return fresh;
}

// Where the last run's one request of the pack, "bytes=N-", began; -1 (and a failure) for anything else.
long long ContinuedFrom(const PackScene& scene, const std::string& pack) {
    const std::vector<std::string> ranges = PackRanges(scene, pack);
    long long from = -1;
    EXPECT_EQ(ranges.size(), 1u);
    if (ranges.size() == 1) {
        EXPECT_EQ(std::sscanf(ranges[0].c_str(), "bytes=%lld-", &from), 1) << ranges[0];
    }
    return from;
}

// Release 1 installed by a cold run, release 2 published over it: the player is one release behind.
void InstallFirstPublishSecond(PackScene& scene, const std::string& second, bool patches) {
    scene.Publish({{kPath, kFirst}, {"readme.txt", "hello"}});
    scene.Update();
    ASSERT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(kFirst));
    ReleaseOptions options;
    options.patches = patches ? 3 : 0;
    scene.Publish({{kPath, second}, {"readme.txt", "hello"}}, options);
}

// Pack requests answered through `reply` (the request and the object's file in the release).
void OnPack(
    PackScene& scene, const std::string& pack,
    std::function<std::optional<TestServer::Reply>(const TestServer::Request&, const std::string&)> reply) {
    const std::string file = scene.Out() + pack;
    scene.server.SetHook([pack, file, reply = std::move(reply)](const TestServer::Request& request) {
        return request.path == pack ? reply(request, file) : std::nullopt;
    });
}

enum class Ends {
    Right,           // the file of release 2, no box
    RightWhileNewer, // the same, and a newer release is out when the run ends
    BoxAndOldFile,   // the .bz2 route gives up: its box, the file left as release 1 had it
};

struct Fault {
    const char* name;
    bool patches; // release 2 holds a patch from release 1's content
    std::function<void(PackScene&, const Objects&)> apply;
    std::vector<std::string> asked; // Kinds() of the update's requests
    Ends ends = Ends::Right;
    std::vector<std::string> fellBack = {}; // PackScene::FellBack(): why the file went to the .bz2 route
};

// Each fault of the release, its server or the player's folder on the update one release ahead: the
// file ends as released, through the way that still works, in a few requests and without asking twice
// the same way; when none works, the .bz2 route's box ends the run and the old file stays.
TEST(PackRouteFaults, EachFaultEndsWithTheRightFileInFewRequests) {
    const Fault faults[] = {
        {"no fault: two ranges of the pack",
         false,
         [](PackScene&, const Objects&) {},
         {"idx", "zst range", "zst range"}},
        {"Range ignored: the one whole 200 reply gives every chunk",
         false,
         [](PackScene& scene, const Objects& objects) {
             OnPack(scene, objects.pack, [](const TestServer::Request&, const std::string& file) {
                 TestServer::Reply reply;
                 reply.file = file;
                 reply.ignoreRange = true;
                 return std::optional(reply);
             });
         },
         {"idx", "zst range"}},
        {"a range answered 206 with the bytes of another offset: the whole pack",
         false,
         [](PackScene& scene, const Objects& objects) {
             OnPack(scene, objects.pack,
                    [](const TestServer::Request& request,
                       const std::string& file) -> std::optional<TestServer::Reply> {
                        if (request.range.empty())
                            return std::nullopt;
                        // The library cuts the range from this body: the right Content-Range, bytes 1000 on.
                        const std::string pack = ReadWholeFile(file);
                        return TestServer::MakeReply(200, pack.substr(1000) + pack.substr(0, 1000));
                    });
         },
         {"idx", "zst range", "zst"}},
        {"a wanted chunk damaged in the release: the .bz2",
         false,
         [](PackScene& scene, const Objects& objects) {
             // The first chunk release 1 did not hold, one byte inside its frame.
             const std::vector<std::size_t> fresh = NewChunks(scene, objects);
             ASSERT_FALSE(fresh.empty());
             const std::vector<std::int64_t> starts = FrameStarts(IndexOf(scene.Out() + objects.index));
             FlipByte(scene.Out() + objects.pack,
                      static_cast<std::size_t>((starts[fresh[0]] + starts[fresh[0] + 1]) / 2));
         },
         {"idx", "zst range", "zst", "bz2"},
         Ends::Right,
         {"digest mismatch"}},
        {"the patch damaged in the release: the chunks",
         true,
         [](PackScene& scene, const Objects& objects) {
             ASSERT_EQ(objects.patches.size(), 1u);
             FlipByte(scene.Out() + objects.patches[0], 100);
         },
         {"patch", "idx", "zst range", "zst range"}},
        {"an index whose last new chunk is longer than its frame, naming bytes past the pack's end: the .bz2",
         false,
         [](PackScene& scene, const Objects& objects) {
             // Published as the release tool would, manifest and all: only the bytes of the pack disagree.
             PackIndex index = IndexOf(scene.Out() + objects.index);
             const std::vector<std::size_t> fresh = NewChunks(scene, objects);
             ASSERT_FALSE(fresh.empty());
             index.chunks[fresh.back()].compressedLength += 4096;
             const QByteArray bytes = SerializePackIndex(index);
             const std::string sha =
                 QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
             WriteWholeFile(scene.Out() + "z/" + sha + ".idx", bytes.toStdString());
             SetAttributes(scene, kPath,
                           {{"index", "z/" + sha + ".idx"},
                            {"indexsize", std::to_string(bytes.size())},
                            {"indexsha256", sha},
                            {"packsize", std::to_string(index.PackSize())}});
         },
         {"idx", "zst range", "zst range", "zst", "bz2"},
         Ends::Right,
         {"digest mismatch"}},
        {"the index missing: the .bz2",
         false,
         [](PackScene& scene, const Objects& objects) {
             ASSERT_TRUE(QFile::remove(QString::fromStdString(scene.Out() + objects.index)));
         },
         {"idx", "bz2"},
         Ends::Right,
         {"HTTP error 404"}},
        {"the pack missing: the .bz2",
         false,
         [](PackScene& scene, const Objects& objects) {
             ASSERT_TRUE(QFile::remove(QString::fromStdString(scene.Out() + objects.pack)));
         },
         {"idx", "zst range", "zst", "bz2"},
         Ends::Right,
         {"HTTP error 404"}},
        {"release 3 published during the first pack request: release 2 as the run read it",
         false,
         [](PackScene& scene, const Objects& objects) {
             auto published = std::make_shared<std::atomic<bool>>(false);
             OnPack(scene, objects.pack,
                    [&scene, published](const TestServer::Request&,
                                        const std::string&) -> std::optional<TestServer::Reply> {
                        if (!published->exchange(true))
                            scene.Publish(
                                {{kPath, Overwrite(kSecond, kSize / 2, 20000, 4)}, {"readme.txt", "bye"}});
                        return std::nullopt;
                    });
         },
         {"idx", "zst range", "zst range"},
         Ends::RightWhileNewer},
        {"the local file changed by hand since its index was kept: read again, no patch for it",
         true,
         [](PackScene&, const Objects&) {
             WriteWholeFile(kPath, Overwrite(kFirst, kSize / 2, 20000, 5));
             QFile file(QString::fromStdString(kPath));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                          QFileDevice::FileModificationTime));
         },
         {"idx", "zst range", "zst range", "zst range"}},
        {"everything missing: the .bz2 route's box",
         true,
         [](PackScene& scene, const Objects& objects) {
             ASSERT_EQ(objects.patches.size(), 1u);
             for (const std::string& object :
                  {objects.pack, objects.index, objects.patches[0], kPath + ".bz2"})
                 ASSERT_TRUE(QFile::remove(QString::fromStdString(scene.Out() + object))) << object;
         },
         // The .bz2 route asks again from the file its reply broke off at, as often as the retry policy
         // allows (RetryPolicy::retries).
         {"patch", "idx", "bz2", "bz2", "bz2"},
         Ends::BoxAndOldFile,
         {"HTTP error 404"}},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        PackScene scene;
        InstallFirstPublishSecond(scene, kSecond, fault.patches);
        const Objects objects = ObjectsOf(scene, kPath);
        ASSERT_FALSE(objects.pack.empty());
        ASSERT_FALSE(objects.index.empty());
        fault.apply(scene, objects);
        scene.Update();
        scene.server.SetHook(nullptr);
        EXPECT_EQ(Kinds(scene), fault.asked);
        EXPECT_EQ(scene.FellBack(), fault.fellBack);
        const bool fails = fault.ends == Ends::BoxAndOldFile;
        EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(fails ? kFirst : kSecond));
        EXPECT_EQ(ReadWholeFile("readme.txt"), "hello");
        // files.xml names other objects only when a newer release came out during the run.
        EXPECT_EQ(ObjectsOf(scene, kPath).pack != objects.pack, fault.ends == Ends::RightWhileNewer);
        const std::vector<Box> boxes = scene.boxes.Boxes();
        if (fails) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, QStringLiteral("Unable to download..."));
            EXPECT_EQ(scene.host->LastStatus(), RunStatus::CouldNotUpdate);
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes.front().caption.toStdString();
            EXPECT_EQ(scene.host->LastStatus(), RunStatus::Complete);
        }
    }
}

// A whole pack cut inside a frame continues from the start of that frame: the second request asks from that
// boundary to the end, and the .bz2 is not asked for.
TEST(PackRouteFaults, PackCutInsideAFrameContinuesFromAFrameBoundary) {
    PackScene scene;
    const std::string other = GameLikeBytes(kSize, 9); // nothing of it in the folder: the whole pack
    InstallFirstPublishSecond(scene, other, false);
    const Objects objects = ObjectsOf(scene, kPath);
    const std::vector<std::int64_t> starts = FrameStarts(IndexOf(scene.Out() + objects.index));
    ASSERT_GT(starts.size(), 8u);
    const std::size_t middle = starts.size() / 2;
    const auto cut = static_cast<std::size_t>(starts[middle] + (starts[middle + 1] - starts[middle]) / 2);
    auto first = std::make_shared<std::atomic<bool>>(true);
    OnPack(scene, objects.pack,
           [first, cut](const TestServer::Request&,
                        const std::string& file) -> std::optional<TestServer::Reply> {
               if (!first->exchange(false))
                   return std::nullopt;
               TestServer::Reply reply;
               reply.file = file;
               reply.cutAfter = cut;
               return reply;
           });
    scene.Update();
    EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(other));
    EXPECT_EQ(Kinds(scene), (std::vector<std::string>{"idx", "zst", "zst range"}));
    const std::vector<std::string> ranges = PackRanges(scene, objects.pack);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    long long from = -1;
    char end = 0;
    ASSERT_EQ(std::sscanf(ranges[1].c_str(), "bytes=%lld-%c", &from, &end), 1) << ranges[1];
    // Every frame that came whole was delivered: the pack continues at the start of the one cut.
    EXPECT_EQ(from, starts[middle]) << "frames start at " << starts[middle - 1] << ", " << starts[middle]
                                    << ", " << starts[middle + 1];
    EXPECT_TRUE(scene.boxes.Boxes().empty());
}

// A pack cut for good (the server goes away, the .bz2 too) keeps its whole chunks: the next start takes
// them and asks only for the rest of the pack, in one range; nothing of the kept part is left behind.
TEST(PackRouteFaults, PackCutForGoodIsContinuedAtTheNextStart) {
    PackScene scene;
    const std::string content = GameLikeBytes(3 * kSize, 12);
    scene.Publish({{kPath, content}});
    const Objects objects = ObjectsOf(scene, kPath);
    const std::vector<std::int64_t> starts = FrameStarts(IndexOf(scene.Out() + objects.index));
    const std::size_t packSize = ReadWholeFile(scene.Out() + objects.pack).size();
    const std::size_t cut = packSize * 2 / 3;
    scene.server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.path == objects.pack && r.range.empty()) {
            TestServer::Reply reply;
            reply.file = scene.Out() + r.path;
            reply.cutAfter = cut;
            return reply;
        }
        if (r.path == objects.index || r.path == "files.xml")
            return std::nullopt;
        return TestServer::MakeReply(404, "gone");
    });
    scene.Update();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(kPath)));
    ASSERT_EQ(scene.boxes.Boxes().size(), 1u);
    EXPECT_TRUE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-part")));
    // Continued from the cut until the server refused the range.
    EXPECT_EQ(scene.FellBack(), (std::vector<std::string>{"HTTP error 404"}));

    scene.server.SetHook(nullptr);
    scene.boxes.Clear();
    scene.Update();
    EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(content));
    EXPECT_EQ(Kinds(scene), (std::vector<std::string>{"idx", "zst range"}));
    const long long from = ContinuedFrom(scene, objects.pack);
    // From the last frame that came whole, give or take the frames a merge of ranges takes along.
    const auto cutFrame = std::upper_bound(starts.begin(), starts.end(), static_cast<std::int64_t>(cut)) - 1;
    EXPECT_LE(from, *cutFrame);
    EXPECT_GE(from, *cutFrame - 64 * 1024);
    EXPECT_TRUE(scene.boxes.Boxes().empty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-part")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-resume")));
}

// A stop while the whole pack comes ends the run as a stop of the .bz2 route does: no box, no .bz2 asked
// for, nothing in the file's place; the chunks that came whole are kept, and the next start asks only for
// the rest. The server stalls after two thirds of the pack, far below its silence limit: only the stop
// can end that run.
TEST(PackRouteFaults, StopDuringAPackKeepsItsWholeChunksForTheNextStart) {
    PackScene scene;
    const std::string content = GameLikeBytes(3 * kSize, 13);
    scene.Publish({{kPath, content}});
    const Objects objects = ObjectsOf(scene, kPath);
    const std::size_t packSize = ReadWholeFile(scene.Out() + objects.pack).size();
    std::atomic<bool> asked{false};
    scene.server.SetHook([&](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
        if (r.path != objects.pack)
            return std::nullopt;
        TestServer::Reply reply;
        reply.file = scene.Out() + r.path;
        reply.stallAfter = packSize * 2 / 3;
        asked = true;
        return reply;
    });
    std::thread closer([&] {
        for (int i = 0; i < 2000 && !asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scene.StopRun();
    });
    scene.Update();
    closer.join();
    EXPECT_TRUE(scene.boxes.Boxes().empty());
    EXPECT_EQ(Kinds(scene), (std::vector<std::string>{"idx", "zst"}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(kPath)));
    EXPECT_TRUE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-part")));
    EXPECT_TRUE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-resume")));

    scene.server.SetHook(nullptr);
    scene.Update();
    EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(content));
    EXPECT_EQ(Kinds(scene), (std::vector<std::string>{"idx", "zst range"}));
    const long long from = ContinuedFrom(scene, objects.pack);
    EXPECT_GT(from, static_cast<long long>(packSize / 3)) << "the kept chunks are not asked for again";
    EXPECT_FALSE(QFile::exists(QStringLiteral("data/.world.pak.zst.vendaria-part")));
    EXPECT_TRUE(scene.boxes.Boxes().empty());
}

// The peak resident memory of this process so far.
long long PeakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Writes the index as the release tool would publish it, manifest and all, the pack taken as its
// compressed lengths say: zeros that take no room on the disk.
void PublishIndex(const PackScene& scene, const std::string& path, const Objects& objects,
                  const PackIndex& index) {
    const QByteArray bytes = SerializePackIndex(index);
    const std::string sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    WriteWholeFile(scene.Out() + "z/" + sha + ".idx", bytes.toStdString());
    SetAttributes(scene, path,
                  {{"index", "z/" + sha + ".idx"},
                   {"indexsize", std::to_string(bytes.size())},
                   {"indexsha256", sha},
                   {"packsize", std::to_string(index.PackSize())}});
    QFile pack(QString::fromStdString(scene.Out() + objects.pack));
    ASSERT_TRUE(pack.open(QIODevice::ReadWrite));
    ASSERT_TRUE(pack.resize(static_cast<qint64>(index.PackSize())));
}

// A signed index that claims what no chunk of its file can be: the pack is never asked for, the .bz2
// brings the file, and what the server could send never reaches memory.
TEST(PackRouteFaults, AnIndexNoChunkerOfOursCouldWriteIsRefusedBeforeThePack) {
    struct Bomb {
        const char* name;
        std::function<void(PackIndex&)> change;
    };
    const Bomb bombs[] = {
        {"a chunk of a few KiB given a frame of 320 MiB",
         [](PackIndex& index) { index.chunks[0].compressedLength = 320u << 20; }},
        {"a chunk below the minimum before the last",
         [](PackIndex& index) {
             index.chunks[1].rawLength += index.chunks[0].rawLength - 100;
             index.chunks[0].rawLength = 100;
         }},
    };
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        PackScene scene;
        const std::string content = GameLikeBytes(200 * 1024, 21);
        scene.Publish({{kPath, content}});
        const Objects objects = ObjectsOf(scene, kPath);
        PackIndex index = IndexOf(scene.Out() + objects.index);
        ASSERT_GT(index.chunks.size(), 1u);
        bomb.change(index);
        PublishIndex(scene, kPath, objects, index);
        const long long before = PeakResident();
        scene.Update();
        EXPECT_LT(PeakResident() - before, 256ll << 20);
        EXPECT_EQ(Kinds(scene), (std::vector<std::string>{"idx", "bz2"}));
        EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(content));
        EXPECT_TRUE(scene.boxes.Boxes().empty());
    }
}

// The objects of z/ stall: the first file waits out the silence limit once, the others and the rest of its
// own ways go to the .bz2 route at once instead of waiting their own; on a fresh install, and one release
// behind with a patch for each file before its index.
TEST(PackRouteFaults, StalledObjectsCostOneSilenceLimitForTheWholeRun) {
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "one release behind, with patches" : "a fresh install");
        PackScene scene;
        std::map<std::string, std::string> files;
        for (int i = 0; i < 4; ++i)
            files["data/small" + std::to_string(i) + ".dat"] = GameLikeBytes(40 * 1024, 30 + i);
        if (behind) {
            scene.Publish(files);
            scene.Update();
            for (auto& [path, bytes] : files)
                bytes = Overwrite(bytes, 1000, 2000, 50);
            ReleaseOptions options;
            options.patches = 3;
            scene.Publish(files, options);
        } else {
            scene.Publish(files);
        }
        scene.UpdateWithStalledObjects();
        std::vector<std::string> objects;
        for (const TestServer::Request& r : scene.server.Requests()) {
            if (r.path.rfind("z/", 0) == 0)
                objects.push_back(r.path);
        }
        EXPECT_EQ(objects.size(), 1u) << ::testing::PrintToString(objects);
        // The file whose own request stalled says so, the others that the route was given up. Fresh, the
        // small files were asked for by their group: no file's own request stalled.
        std::vector<std::string> why(files.size(), "route unreachable");
        if (behind)
            why.front() = "stalled 200";
        EXPECT_EQ(scene.FellBack(), why);
        for (const auto& [path, bytes] : files)
            EXPECT_EQ(Md5Hex(ReadWholeFile(path)), Md5Hex(bytes)) << path;
        EXPECT_TRUE(scene.boxes.Boxes().empty());
    }
}

// The names in a folder with what each holds, links and all, as the test left them.
std::map<std::string, std::string> Holds(const QString& folder) {
    std::map<std::string, std::string> holds;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        holds[name.toStdString()] = ReadWholeFile((folder + u'/' + name).toStdString());
    return holds;
}

struct StateFault {
    const char* name;
    bool patches;
    // Given the folder outside the game folder, which holds one file of its own.
    std::function<void(PackScene&, const Objects&, const std::string& outside)> apply;
    bool usePacks = true;
    std::vector<std::string> gone; // no name left there
    std::vector<std::string> kept; // still there
};

// Our own state in the game folder, made into something else by another program, and what is left of
// earlier runs: the update one release ahead ends with the right file, nothing outside the folder is
// written, no run hangs or ends by a signal, and no working file stays but those of the release's files.
TEST(PackRouteFaults, OurStateIsNeverFollowedAndNothingIsLeftBehind) {
    const std::string record = "data/.world.pak.vendaria-resume";
    const auto keptIndex = [](const PackScene& scene) {
        return KeptIndexPath(IndexFolderFor(scene.folder.Path() + "data.dat"), QString::fromStdString(kPath))
            .toStdString();
    };
    const StateFault faults[] = {
        {"the kept index a link to a file outside",
         false,
         [&](PackScene& scene, const Objects&, const std::string& outside) {
             ASSERT_TRUE(QFile::remove(QString::fromStdString(keptIndex(scene))));
             ASSERT_EQ(symlink((outside + "/theirs").c_str(), keptIndex(scene).c_str()), 0);
         },
         true,
         {},
         {}},
        {"the folder of kept indexes a link to a folder outside",
         false,
         [](PackScene& scene, const Objects&, const std::string& outside) {
             QString folder = IndexFolderFor(scene.folder.Path() + "data.dat");
             folder.chop(1);
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_EQ(symlink(outside.c_str(), folder.toStdString().c_str()), 0);
         },
         true,
         {},
         {}},
        {"the file cut by another program while its patch comes",
         true,
         [](PackScene& scene, const Objects& objects, const std::string&) {
             const std::string patch = objects.patches.at(0);
             scene.server.SetHook([patch](const TestServer::Request& r) -> std::optional<TestServer::Reply> {
                 if (r.path == patch) {
                     EXPECT_EQ(truncate(kPath.c_str(), kSize / 2), 0);
                 }
                 return std::nullopt;
             });
         },
         true,
         {},
         {}},
        {"a .bz2 record of an earlier try beside the file the pack route places",
         false,
         [&](PackScene&, const Objects&, const std::string&) {
             WriteWholeFile(record, "vendaria working file 1\nbz2\n");
         },
         true,
         {record},
         {}},
        {"what a cut pack kept when the file comes by .bz2",
         false,
         [](PackScene&, const Objects&, const std::string&) {
             WriteWholeFile("data/.world.pak.zst.vendaria-part", std::string(kSize, 'p'));
             WriteWholeFile("data/.world.pak.zst.vendaria-resume", "vendaria working file 1\npack\n");
         },
         false,
         {"data/.world.pak.zst.vendaria-part", "data/.world.pak.zst.vendaria-resume"},
         {}},
        {"working files of a path the release no longer holds",
         false,
         [](PackScene&, const Objects&, const std::string&) {
             for (const char* name :
                  {"data/.gone.dat.vendaria-part", "data/.gone.dat.vendaria-resume-2",
                   "data/.gone.dat.zst.vendaria-part", "data/.gone.dat.zst.vendaria-resume",
                   "data/.gone.dat.vendaria-partial", "data/.notes"})
                 WriteWholeFile(name, "left");
         },
         true,
         {"data/.gone.dat.vendaria-part", "data/.gone.dat.vendaria-resume-2",
          "data/.gone.dat.zst.vendaria-part", "data/.gone.dat.zst.vendaria-resume"},
         {"data/.gone.dat.vendaria-partial", "data/.notes"}},
    };
    for (const StateFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        QTemporaryDir outsideDir;
        const std::string outside = outsideDir.path().toStdString();
        WriteWholeFile(outside + "/theirs", "not the launcher's");
        PackScene scene;
        InstallFirstPublishSecond(scene, kSecond, fault.patches);
        const Objects objects = ObjectsOf(scene, kPath);
        fault.apply(scene, objects, outside);
        scene.Update(fault.usePacks);
        scene.server.SetHook(nullptr);
        EXPECT_EQ(Md5Hex(ReadWholeFile(kPath)), Md5Hex(kSecond));
        EXPECT_TRUE(scene.boxes.Boxes().empty());
        EXPECT_EQ(Holds(outsideDir.path()),
                  (std::map<std::string, std::string>{{"theirs", "not the launcher's"}}));
        for (const std::string& name : fault.gone) {
            struct stat st {};
            EXPECT_NE(lstat(name.c_str(), &st), 0) << name;
        }
        for (const std::string& name : fault.kept)
            EXPECT_TRUE(QFile::exists(QString::fromStdString(name))) << name;
    }
}

// The .bz2 route's record of a large file, made a FIFO or a link to an endless device: the run neither
// waits on it nor reads it without end, nothing outside is written, and the file comes whole.
TEST(PackRouteFaults, ABz2RecordThatIsNoFileIsNeitherWaitedOnNorFollowed) {
    const std::string big = "data/big.dat";
    const std::string record = "data/.big.dat.vendaria-resume";
    const std::string content = GameLikeBytes(10 << 20, 40);
    struct Case {
        const char* name;
        std::function<void(const std::string& outside)> make;
    };
    const Case cases[] = {
        {"a FIFO", [&](const std::string&) { ASSERT_EQ(mkfifo(record.c_str(), 0644), 0); }},
        {"a link to /dev/zero",
         [&](const std::string&) { ASSERT_EQ(symlink("/dev/zero", record.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir outsideDir;
        const std::string outside = outsideDir.path().toStdString();
        WriteWholeFile(outside + "/theirs", "not the launcher's");
        PackScene scene;
        ReleaseOptions bz2Only;
        bz2Only.format = ReleaseFormat::Bz2;
        scene.Publish({{big, content}}, bz2Only);
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("data")));
        c.make(outside);
        scene.Update(false);
        EXPECT_EQ(Md5Hex(ReadWholeFile(big)), Md5Hex(content));
        EXPECT_TRUE(scene.boxes.Boxes().empty());
        EXPECT_EQ(Holds(outsideDir.path()),
                  (std::map<std::string, std::string>{{"theirs", "not the launcher's"}}));
        struct stat st {};
        EXPECT_TRUE(lstat(record.c_str(), &st) != 0 || S_ISREG(st.st_mode));
    }
}

} // namespace
