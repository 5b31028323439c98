// Any font file: a ten-character text is laid out from it (the file is written to a private
// temporary file first, since the reader takes a path) without crashing, and what it lays
// out stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "editor/entities/CacheAffichage.h"
#include "editor/entities/Texte.h"
#include "fuzz/FuzzTempFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::TempFile temp("vector_font", ".fnt");
    if (!temp.Write(data, size)) return 0;
    // The text: the bytes the font's table entries at 0x41.. and a few others point at.
    const char text[] = "AbZ 09\xE9\x01g!";
    CTexte t;
    t.SetText(10, text);
    t.SetSize(size > 200 ? double(data[200]) : 10.0);
    t.LoadVectorFont(temp.Path());
    const CCacheAffichage* cache = t.GetDisplayCache();
    if (!cache) return 0;
    long long points = 0;
    for (int g = 0; g < cache->GetGroupCount(); ++g)
        for (const CachePolyline& pl : cache->GetGroup(g).polylines) points += pl.GetPointCount();
    if (points > 4 * 1024 * 1024 || cache->GetGroupCount() > 1024 * 1024) std::abort();
    return 0;
}
