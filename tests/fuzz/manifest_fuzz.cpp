// libFuzzer target: any bytes as files.xml. Finds crashes, hangs, leaks and undefined behaviour; the
// rejection boxes and the two exceptions are ordinary outcomes.
#include "formats/Manifest.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetMessageBoxPresenter([](const QString&, const QString&, platform::MbIcon) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ManifestSet files;
    File self;
    try {
        ParseManifest(buffer, files, self);
    } catch (const platform::Exception&) {
    }
    for (const File& file : files) {
        if (!IsGamePath(file.path))
            __builtin_trap();
    }
    if (!self.path.isEmpty() && !IsGamePath(self.path))
        __builtin_trap();
    return 0;
}
