/*
 * Makes patches with the zstd command and checks that ZstdApplyPatch rebuilds the new file from
 * the old one, or gives a reason when it cannot. The fixture writes base and an edited copy, next,
 * to a temporary directory; CommandPatch turns the two into a patch, and Apply runs the code under
 * test on the strings in memory.
 */
#include "codec/Zstd.h"
#include "tests/support/TestTools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>

namespace {

// Game-like bytes: records with some noise.
std::string Data(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        out += "record " + std::to_string(random() % 100000) + " hp=" + std::to_string(random() % 999) + ";";
        for (int i = 0; i < 24; ++i)
            out += char(random());
    }
    out.resize(size);
    return out;
}

class ZstdCommandPatch : public testing::Test {
protected:
    void SetUp() override {
        base = Data(3 << 20, 7);
        next = base;
        next.insert(1 << 20, Data(5000, 8));          // an insert
        // The offset counts in next, already shifted by the insert, so this replaces what base
        // holds from 2 MiB - 5000 on.
        next.replace(2 << 20, 40000, Data(40000, 9)); // an overwrite
        next += Data(100000, 10);                     // an append
        ASSERT_TRUE(WriteAll(Path("base"), QByteArray::fromStdString(base)));
        ASSERT_TRUE(WriteAll(Path("next"), QByteArray::fromStdString(next)));
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The zstd command's patch from base to next.
    std::string CommandPatch(const QStringList& extra = {}) {
        // --long=27 allows a window of 128 MiB, well over the 3 MiB base, so matches can reach all
        // of it.
        const QStringList args = QStringList{"-q", "-f", "-19", "--long=27", "--patch-from=" + Path("base")} +
                                 extra + QStringList{Path("next"), "-o", Path("patch")};
        EXPECT_EQ(Exec(QStringLiteral("zstd"), args).code, 0);
        return ReadAll(Path("patch")).toStdString();
    }
    // Empty when applied, else why not.
    static std::string Apply(const std::string& from, const std::string& patch, std::string& out) {
        const auto bytes = [](const std::string& s) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        // out is written in place and never resized, so the caller must give it the exact size of
        // the expected result beforehand.
        return ZstdApplyPatch(
            bytes(from), bytes(patch),
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    }

    QTemporaryDir dir;
    std::string base;
    std::string next;
};

TEST_F(ZstdCommandPatch, AppliesWhatTheZstdCommandMakes) {
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--no-check")}}) {
        const std::string patch = CommandPatch(extra);
        // The edits bring in 5000 + 40000 + 100000 = 145000 new bytes, which fit even
        // uncompressed. The noise in each record keeps next far above the limit without base.
        EXPECT_LT(patch.size(), 200000u); // a patch, not the whole file
        std::string out(next.size(), '\0');
        EXPECT_EQ(Apply(base, patch, out), "");
        EXPECT_TRUE(out == next);
    }
}

// Every fault is refused with a reason, never a wrong file reported as made.
TEST_F(ZstdCommandPatch, RefusesWhatItCannotApply) {
    const std::string patch = CommandPatch();
    // One flipped bit in a part that next shares with base; the patch is made without --no-check,
    // so it carries the checksum that exposes it.
    std::string otherBase = base;
    otherBase[100] ^= 1;
    struct Case {
        const char* name;
        std::string from;
        std::string patch;
        std::size_t outSize;
    };
    const Case cases[] = {
        {"another base (the frame's checksum)", otherBase, patch, next.size()},
        {"a patch cut short", base, patch.substr(0, patch.size() - 100), next.size()},
        {"an output one byte short", base, patch, next.size() - 1},
        {"an output one byte long", base, patch, next.size() + 1},
        {"two frames", base, patch + patch, next.size()},
        {"no zstd at all", base, std::string(500, 'x'), next.size()},
    };
    for (const Case& c : cases) {
        std::string out(c.outSize, '\0');
        EXPECT_NE(Apply(c.from, c.patch, out), "") << c.name;
    }
}

} // namespace
