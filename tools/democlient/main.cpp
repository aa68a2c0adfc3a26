// A stand-in game client: checks the launch token that the launcher put into its environment and says
// whether it is valid, on standard output and in democlient-verdict.txt next to itself.
#include "platform/Counter.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kVariable = "__Quillgate__";
// How old the tick count may be: the launcher starts the client right after it made the token.
constexpr std::uint32_t kMaxAgeMs = 60000;

// Reads upper-case hexadecimal digits, highest first: "0000001F" gives 1 * 16 + 15 = 31.
// Lower-case letters and any other character give nullopt. The value holds eight digits; more
// would push the first ones out, and Verdict passes exactly eight.
std::optional<std::uint32_t> HexWord(const QByteArray& digits) {
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

// The token is three words of eight digits: a random word, the tick count mixed with it, and a
// second random word, which is checked for range only. The first check that fails decides the
// text, and the length check comes first so that the three slices are complete.
QString Verdict(const char* token, std::uint32_t now) {
    if (token == nullptr)
        return QStringLiteral("invalid: no %1 in the environment").arg(QLatin1String(kVariable));
    const QByteArray text(token);
    if (text.size() != 24)
        return QStringLiteral("invalid: token of %1 characters, not 24").arg(text.size());
    const auto r1 = HexWord(text.left(8));
    const auto mixed = HexWord(text.mid(8, 8));
    const auto r2 = HexWord(text.mid(16, 8));
    if (!r1 || !mixed || !r2)
        return QStringLiteral("invalid: token is not 24 upper-case hexadecimal digits");
    if (*r1 > 2147483646u || *r2 > 2147483646u)
        return QStringLiteral("invalid: random part out of range");
    // A second XOR with the same word undoes the first: with r1 = 0x10 and mixed = 0x1A the tick
    // is 0x0A.
    const std::uint32_t tick = *r1 ^ *mixed;
    // Unsigned subtraction stays right across the wrap: now = 10 and tick = 4294967290 give 16. A
    // tick later than now becomes a huge age and is refused below.
    const std::uint32_t age = now - tick; // the tick count wraps after 49.7 days
    if (age > kMaxAgeMs)
        return QStringLiteral("invalid: tick count %1 is not within %2 ms before %3")
            .arg(tick)
            .arg(kMaxAgeMs)
            .arg(now);
    return QStringLiteral("valid: tick count %1, %2 ms before start").arg(tick).arg(age);
}

} // namespace

int main(int argc, char** argv) {
    // The first known option wins; other arguments are ignored and the check runs.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("vendaria-democlient " VENDARIA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: vendaria-democlient\n"
                        "Checks the launch token in %s and prints \"token valid: ...\" (exit 0) or\n"
                        "\"token invalid: ...\" (exit 1); the same line goes to democlient-verdict.txt\n"
                        "in the program's folder.\n",
                        kVariable);
            return 0;
        }
    }
    const std::uint32_t now = platform::TickCount();
    const QString verdict = QStringLiteral("token ") + Verdict(std::getenv(kVariable), now);
    const QByteArray line = verdict.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    QFile file(platform::ExecutableFolder() + QStringLiteral("democlient-verdict.txt"));
    // A verdict file that cannot be opened changes neither the output nor the exit code.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(line);
    // The exit code is read from the text, so the texts in Verdict must keep beginning with
    // "valid" or "invalid".
    return verdict.startsWith(QLatin1String("token valid")) ? 0 : 1;
}
