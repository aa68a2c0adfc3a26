// What the scan for mutable statics must find (each variable whose name begins "mutable") and leave alone
// (constants, and what the compiler makes for itself). Built as a library of its own and scanned.
#include <array>
#include <map>
#include <string>
#include <vector>

int mutableCounter = 0;

namespace {
int mutableHidden = 1;
const std::string kGreeting = "built at start-up, never written";
constexpr std::array<const char*, 2> kNames{"pointers", "fixed up by the loader"};
} // namespace

struct Holder {
    static int mutableShared;
    inline static std::string mutableInline;
    static constexpr int kLimit = 3;
};
int Holder::mutableShared = 2;

thread_local int mutablePerThread = 0;

template <typename T> struct Cache { inline static T mutableInTemplate{}; };

struct Base {
    virtual ~Base();
};
Base::~Base() = default;

const std::map<int, int>& Table() {
    static const std::map<int, int> kTable{{1, 2}};
    return kTable;
}

int& Counter() {
    static int mutableLocal = 0;
    return mutableLocal;
}

std::vector<const void*> SampleAddresses() {
    return {&mutableCounter,
            &mutableHidden,
            &kGreeting,
            kNames.data(),
            &Holder::mutableShared,
            &Holder::mutableInline,
            &Holder::kLimit,
            &mutablePerThread,
            &Cache<long>::mutableInTemplate,
            &Table(),
            &Counter()};
}
