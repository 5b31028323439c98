// The journal of a change of several stores, as the editor finds it at start beside its stores
// (a change killed half-way): any journal is either finished or dropped, never crashes, and is
// gone afterwards; a store is only ever written with an image the journal holds, within the
// store's size cap.
//
// The first input byte says whether the rest is the journal as it is (odd) or its body, which
// the target closes with the journal's own digest (even), so that the fuzzer reaches what lies
// behind the digest. The stores are named relative to the target's own folder ("outils",
// "matieres", "coupe"), as the seeds name them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "editor/machining/MachiningStores.h"
#include "platform/base/Archive.h"
#include "fuzz/FuzzTempFile.h"

namespace {

// The journal's closing digest, as the writer computes it.
uint64_t Digest(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h == 0 ? 1 : h;
}

const std::vector<std::string> kStores = {"outils", "matieres", "coupe"};
constexpr char kJournal[] = ".coupe.journal";

// One input, in the target's folder.
void Mend(const uint8_t* data, size_t size) {
    std::vector<uint8_t> journal(data + 1, data + size);
    if (data[0] % 2 == 0) {
        const uint64_t digest = Digest(journal.data(), journal.size());
        for (int i = 0; i < 8; ++i) journal.push_back(uint8_t(digest >> (8 * i)));
    }
    std::error_code ec;
    for (const std::string& store : kStores) std::filesystem::remove(store, ec);
    if (!platform::WriteFileAtomic(kJournal, journal)) return;
    MendStoreChange(kJournal, kStores);
    struct stat st {};
    if (::lstat(kJournal, &st) == 0) std::abort();  // a journal read at start never stays
    for (const std::string& store : kStores) {
        if (::lstat(store.c_str(), &st) != 0) continue;
        // Written only from the journal: never larger than what it holds.
        if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > journal.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFolder folder("store_journal");
    if (!folder.Made() || size < 1) return 0;
    // Inside the target's folder for the one input only: the fuzzer reads and writes its own
    // files relative to where it was started.
    const std::filesystem::path started = std::filesystem::current_path();
    if (chdir(folder.Path().c_str()) != 0) return 0;
    Mend(data, size);
    if (chdir(started.c_str()) != 0) std::abort();
    return 0;
}
