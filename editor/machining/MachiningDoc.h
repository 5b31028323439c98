#pragma once
// The document's access to the tool, material and cutting-data stores: the
// paths come from the editor's settings, section "Outils et materiaux"
// ("OutPath" the tool store, "MatPath" the material store; the cutting-data
// store lies beside the tool store with the extension "prm"). Paths longer
// than 255 characters are a missing store. Each returns the reader's result.
#include <string>

#include "editor/machining/MachiningStores.h"

class CCaoDoc;

int ReadToolStore(CCaoDoc& doc, ToolStoreEntry tools[kToolStoreSlots]);
int ReadMaterialStore(CCaoDoc& doc, MaterialStoreEntry materials[kMaterialStoreSlots]);
// name in UTF-8, as the document gives it.
int FindMaterial(CCaoDoc& doc, const std::string& name);
// The store's slot of the drawing's material, the one every cutting-data
// proposal is read for; -1 when the store does not hold it.
int DrawingMaterialSlot(CCaoDoc& doc);
// -1 at once for a negative slot.
int ReadCuttingData(CCaoDoc& doc, CuttingDataValues* values, int toolSlot, int materialSlot);

// Makes the document read its material names from the material store.
void InstallMaterialStoreReader(CCaoDoc& doc);
