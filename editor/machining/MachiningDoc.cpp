#include "editor/machining/MachiningDoc.h"

#include "editor/document/CaoDoc.h"
#include "editor/entities/CaoAppServices.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"

namespace {

// The store a setting names (a setting never written names the user's copy
// of the shipped store); empty when it would not fit the 256-byte buffer the
// path is kept in.
std::string StorePath(const char* entry)
{
    CaoAppServices& app = GetCaoAppServices();
    const std::string path = StoreSettingPath(app.GetProfile(), app.rootFolder, entry);
    if (path.size() > 255)
        return {};
    return path;
}

}  // namespace

int ReadToolStore(CCaoDoc&, ToolStoreEntry tools[kToolStoreSlots])
{
    return ReadToolStoreFile(StorePath("OutPath"), tools);
}

int ReadMaterialStore(CCaoDoc&, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    return ReadMaterialStoreFile(StorePath("MatPath"), materials);
}

int FindMaterial(CCaoDoc&, const std::string& name)
{
    // Store names are Windows-1252 bytes; the document speaks UTF-8.
    return FindMaterialSlot(StorePath("MatPath"), platform::Utf8ToCp1252(name));
}

int DrawingMaterialSlot(CCaoDoc& doc)
{
    return FindMaterial(doc, doc.GetMaterialName());
}

int ReadCuttingData(CCaoDoc&, CuttingDataValues* values, int toolSlot, int materialSlot)
{
    if (toolSlot < 0 || materialSlot < 0)
        return -1;
    // Found whatever the case of its name ("OUTILS.PRM" copied from another system), as the
    // store editor and the cutting parameters find it.
    const std::string path = FindCuttingDataStore(StorePath("OutPath"));
    if (path.empty())
        return -1;
    return ReadCuttingDataFile(path, values, toolSlot, materialSlot);
}

void InstallMaterialStoreReader(CCaoDoc& doc)
{
    doc.materialStoreReader = [&doc](std::vector<std::string>& names) {
        MaterialStoreEntry materials[kMaterialStoreSlots];
        const int n = ReadMaterialStore(doc, materials);
        for (int i = 0; i < n; ++i)
            names.push_back(platform::Cp1252ToUtf8(materials[i].name));
        return n;
    };
}
