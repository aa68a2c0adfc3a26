// libFuzzer target: any bytes as files.xml. Finds crashes, hangs, leaks and undefined behaviour; every
// status is an ordinary outcome, a box or an exception is not.
#include "formats/Manifest.h"
#include "platform/MessageBox.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetMessageBoxPresenter(
        [](const QString&, const QString&, platform::MbIcon) { __builtin_trap(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ManifestSet files;
    File self;
    const ManifestParseResult parsed = ParseManifest(buffer, files, self);
    if (!parsed && parsed.message.isEmpty())
        __builtin_trap();
    for (const File& file : files) {
        if (!IsGamePath(file.path))
            __builtin_trap();
    }
    if (!self.path.isEmpty() && !IsGamePath(self.path))
        __builtin_trap();
    return 0;
}
