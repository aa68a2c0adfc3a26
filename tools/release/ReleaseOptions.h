#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a release holds for each file: the .bz2 that every launcher reads, the zstd pack, index and
// patches (docs/release-layout.md), or both.
enum class ReleaseFormat { Bz2, Zstd, Both };

// How hard patches are made: fast keeps large files at a quick level, best spends the release's time on
// the bytes every player fetches.
enum class PatchEffort { Fast, Best };

struct ReleaseOptions {
    QString gameDir;
    QString outDir;
    QStringList critical;
    QStringList once;
    QStringList exclude;
    QStringList executable; // besides the files that have a run bit in GAMEDIR
    QString self;           // empty: no self entry
    QString signKey;        // empty: unsigned; else the Ed25519 private key (PEM) that signs files.xml
    ReleaseFormat format = ReleaseFormat::Both;
    int patches = 3; // patches against each file's content in this many earlier releases
    PatchEffort patchEffort = PatchEffort::Best;
    int prune = 0; // above 0: keep only what the newest this many releases use
    bool WritesBz2() const { return format != ReleaseFormat::Zstd; }
    bool WritesPacks() const { return format != ReleaseFormat::Bz2; }
};

// vendaria-release --verify OUTDIR KEY.pub
struct VerifyOptions {
    QString outDir;
    QString publicKey;
};

struct ParsedCommandLine {
    std::optional<ReleaseOptions> options; // empty with help, version, --verify or an error
    std::optional<VerifyOptions> verify;
    bool help = false;
    bool version = false;
    QString error; // a usage error, for standard error
    QString usage; // the help text
};

ParsedCommandLine ParseReleaseCommandLine(const QStringList& arguments);
