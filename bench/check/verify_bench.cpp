// What a launcher with a key adds before it reads a manifest: the signature check over its bytes, next to
// the parse it does anyway. Prints the best of several rounds of each, in milliseconds.
// Usage: vendaria-verify-bench files.xml files.xml.sig release.pub
#include "formats/Manifest.h"
#include "formats/ReleaseSignature.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

QByteArray ReadAll(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double BestMs(const std::function<void()>& step) {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        step();
        best = std::min(
            best,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s files.xml files.xml.sig release.pub\n", argv[0]);
        return 2;
    }
    QByteArray manifest = ReadAll(argv[1]);
    const QByteArray signature = ReadAll(argv[2]);
    const auto key = ReadPublicKeyPem(ReadAll(argv[3]));
    if (!key || !VerifyManifestSignature(manifest, signature, {*key})) {
        std::fprintf(stderr, "the signature does not verify\n");
        return 1;
    }
    std::size_t entries = 0;
    const double verify = BestMs([&] { VerifyManifestSignature(manifest, signature, {*key}); });
    const double parse = BestMs([&] {
        QBuffer stream(&manifest);
        stream.open(QIODevice::ReadOnly);
        ManifestSet set;
        File self;
        if (ParseManifest(stream, set, self))
            entries = set.size();
    });
    std::printf("manifest: %zu entries, %lld bytes\nsignature check: %.1f ms\nparse: %.1f ms\n"
                "signature check / parse: %.3f\n",
                entries, static_cast<long long>(manifest.size()), verify, parse, verify / parse);
    return 0;
}
