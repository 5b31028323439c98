// The document object: construction from the user's settings, the entity
// store, stock, grid, origin and layers, the module and 2D/3D switches and
// the view notifications.
#include "editor/document/CaoDoc.h"

#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Cote.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Groupe.h"
#include "editor/entities/Hachure.h"
#include "editor/entities/ListeIds.h"
#include "editor/entities/Trajectoire3D.h"
#include "editor/geometry/ContourNesting.h"
#include "platform/base/Numeric.h"
#include "platform/base/StringTable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

// Texts of the messages the document shows, used when no string table
// holds them.
const std::map<int, const char*>& BuiltInTexts()
{
    // The map is built on the first call and kept for the life of the program. LoadText consults
    // it only after the string registry. Text 30108 carries a "%s" that EnsureLayersVisible
    // replaces with a layer's name, so a replacement text should keep that mark.
    static const std::map<int, const char*> texts = {
        {30087, "Erreur : Format de fichier invalide !"},
        {30088, "Dimension du Brut"},
        {30089,
         "Certaines trajectoires utilisent un materiau différent de celui sélectionné. Pour\n"
         " utiliser les nouvelles conditions de coupe, il faudra recalculer ces trajectoires\n"
         "      (Bouton droit de la souris -> Menu contextuel / Modifier l'usinage...)"},
        {30090, "propriétés"},
        {30091, "Attention! Vous passez en 3D"},
        {30092, "Attention! Vous passez en 2D"},
        {30108, "le plan \\\"%s\\\" n'est pas visible,\nvoulez vous le rendre visible ?"},
        {30109,
         "Certains plans nécessaires à cette opération ne sont pas visibles,\n"
         "voulez-vous les rendre visibles ?"},
        {30150, "Hachurage impossible : l'espacement est trop petit pour la zone à hachurer."},
        {30151, "Le presse-papiers ne contient pas de dessin lisible."},
        {30097, "Sélectionner des entitées pour ces opérations"},
        {30098, "Sélection invalide pour cette opération"},
    };
    return texts;
}

// A stored decimal value, through the one reader of the settings' numbers: never "nan" nor an
// infinity, whatever was written into the file by hand.
double ProfileDouble(CaoAppServices& app, const char* section, const char* entry,
                     const char* def)
{
    return platform::SettingNumber(app.GetProfileString(section, entry, def));
}

int ProfileFlag(CaoAppServices& app, const char* section, const char* entry, int def)
{
    // A stored value other than zero becomes exactly 1, so a hand-written 5 or -1 reads as a set
    // flag.
    return app.GetProfileInt(section, entry, def) != 0 ? 1 : 0;
}

// Truncated toward zero to hundredths of a millimetre.
double TruncateHundredths(double v) { return std::trunc(v * 100.0) / 100.0; }

// Union of the extents of the live entities; false when there is none.
bool LiveExtents(const CListeEntites& entities, double box[6])
{
    // The six numbers are pairs, lowest then highest, for X, Y and Z in turn. When no live entity
    // is found, box is left unwritten, so a caller must test the result before reading it.
    bool any = false;
    for (int i = 0; i < entities.GetCount(); ++i) {
        const CEntite* e = entities.GetAt(i);
        // A type of zero or below is not counted as live, the same test CompactEntities uses to
        // decide what it drops.
        if (e == nullptr || e->GetType() <= 0)
            continue;
        const double* x = e->GetExtents();
        if (!any) {
            // The first live entity fills the box whole, so the comparisons below need no
            // artificial start values that could leak into the result.
            std::copy(x, x + 6, box);
            any = true;
            continue;
        }
        // Axis a has its low edge at 2a and its high edge at 2a+1: for Y, a is 1 and the pair is
        // x[2] and x[3].
        for (int a = 0; a < 3; ++a) {
            box[2 * a] = std::min(box[2 * a], x[2 * a]);
            box[2 * a + 1] = std::max(box[2 * a + 1], x[2 * a + 1]);
        }
    }
    return any;
}

// These pointers are borrowed, not owned. The constructor copies them into each new document, so
// setting a default later does not reach documents that already exist. Each may be null, and the
// document tests its copies before using them.
IMainFrame* g_defaultFrame = nullptr;
IMessageSink* g_defaultMessages = nullptr;
IDocDialogs* g_defaultDialogs = nullptr;

}  // namespace

void CCaoDoc::SetDefaultMainFrame(IMainFrame* frame) { g_defaultFrame = frame; }
void CCaoDoc::SetDefaultMessageSink(IMessageSink* sink) { g_defaultMessages = sink; }
void CCaoDoc::SetDefaultDialogs(IDocDialogs* dialogs) { g_defaultDialogs = dialogs; }
IDocDialogs* CCaoDoc::GetDefaultDialogs() { return g_defaultDialogs; }

// ---- Construction and destruction ----

CCaoDoc::CCaoDoc()
    : m_frame(g_defaultFrame), m_messages(g_defaultMessages), m_dialogs(g_defaultDialogs)
{
    m_title.clear();
    m_3D = 1;
    m_interaction = InteractionState{};
    if (m_frame != nullptr)
        m_frame->SetInteractionMode(m_interaction.mode);
    m_common = SelectionCommonValues{};

    CaoAppServices& app = GetCaoAppServices();
    double stock[3];
    stock[0] = ProfileDouble(app, "Preferences\\General", "DimBrutX", "100.0");
    stock[1] = ProfileDouble(app, "Preferences\\General", "DimBrutY", "100.0");
    stock[2] = ProfileDouble(app, "Preferences\\General", "DimBrutZ", "25.0");
    // The stock array holds pairs like an entity's extents, and the sizes go into the upper places
    // 1, 3 and 5. The lower places are not touched here.
    m_drawing.properties.stock[1] = stock[0];
    m_drawing.properties.stock[3] = stock[1];
    m_drawing.properties.stock[5] = stock[2];
    m_drawing.SetMaterialName(app.GetProfileString("Outils et materiaux", "Materiaux_Courant", ""));
    // Three lower margins come first, then the three upper ones. ComputeExtentsAndStock takes the
    // upper ones by adding 3 to the array's start, so this order must stay.
    m_stockMargins[0] = ProfileDouble(app, "Preferences\\General", "MargeXinf", "10.0");
    m_stockMargins[1] = ProfileDouble(app, "Preferences\\General", "MargeYinf", "10.0");
    m_stockMargins[2] = ProfileDouble(app, "Preferences\\General", "MargeZinf", "10.0");
    m_stockMargins[3] = ProfileDouble(app, "Preferences\\General", "MargeXsup", "10.0");
    m_stockMargins[4] = ProfileDouble(app, "Preferences\\General", "MargeYsup", "10.0");
    m_stockMargins[5] = ProfileDouble(app, "Preferences\\General", "MargeZsup", "1.0");
    m_drawing.gridStep = ProfileDouble(app, "Preferences\\General", "PasGrille", "10.0");
    m_gridShown = ProfileFlag(app, "Preferences\\General", "AffichageGrille", 1);
    InitMachiningRecord(m_machining, app.GetProfile());
    SetMachiningFieldFlags(m_machiningFlags);

    const char* s = "Preferences\\Dessin";
    m_drawingDefaults.colour = app.GetProfileInt(s, "Couleur", 0);
    m_drawingDefaults.lineType = app.GetProfileInt(s, "Type", 0);
    m_drawingDefaults.layer = app.GetProfileInt(s, "Plan", 0);
    m_drawingDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.35");

    s = "Preferences\\Texte";
    m_textDefaults.colour = app.GetProfileInt(s, "Couleur", 0);
    m_textDefaults.layer = app.GetProfileInt(s, "Plan", 1);
    m_textDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.35");
    m_textDefaults.height = ProfileDouble(app, s, "Corps", "24.0");
    m_textDefaults.font = app.GetProfileString(s, "Police", "Arial");
    m_textDefaults.text = app.GetProfileString(s, "Texte", "");
    // The cut at 79 leaves one byte for the closing zero.
    if (m_textDefaults.text.size() > 79)  // the stored default text holds 80 bytes
        m_textDefaults.text.resize(79);
    m_textDefaults.bold = ProfileFlag(app, s, "Bold", 0);
    m_textDefaults.italic = ProfileFlag(app, s, "Italic", 0);
    m_textDefaults.underline = ProfileFlag(app, s, "Underline", 0);
    m_textDefaults.strikeOut = ProfileFlag(app, s, "StrikeOut", 0);

    s = "Preferences\\Hachure";
    m_hatchDefaults.colour = app.GetProfileInt(s, "Couleur", 0);
    m_hatchDefaults.lineType = app.GetProfileInt(s, "Type", 0);
    m_hatchDefaults.layer = app.GetProfileInt(s, "Plan", 3);
    m_hatchDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.18");
    m_hatchDefaults.spacing = ProfileDouble(app, s, "Espacement", "1.0");
    m_hatchDefaults.angle = ProfileDouble(app, s, "Angle", "45.0");

    s = "Preferences\\Cotation";
    m_dimensionDefaults.colour = app.GetProfileInt(s, "Couleur", 0);
    m_dimensionDefaults.layer = app.GetProfileInt(s, "Plan", 2);
    m_dimensionDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.35");
    m_dimensionDefaults.decimals = app.GetProfileInt(s, "Nbdec", 2);
    m_dimensionDefaults.textHeight = ProfileDouble(app, s, "Corps", "8.0");
    m_dimensionDefaults.font = app.GetProfileString(s, "Police", "Arial");
    m_dimensionDefaults.bold = ProfileFlag(app, s, "Bold", 0);
    m_dimensionDefaults.italic = ProfileFlag(app, s, "Italic", 0);
    m_dimensionDefaults.underline = ProfileFlag(app, s, "Underline", 0);
    m_dimensionDefaults.strikeOut = ProfileFlag(app, s, "StrikeOut", 0);
    m_dimensionDefaults.value = app.GetProfileString(s, "Valeur", "");
    m_dimensionDefaults.prefix = app.GetProfileString(s, "Prefix", "");
    m_dimensionDefaults.suffix = app.GetProfileString(s, "Suffix", "");

    s = "Preferences\\Surface";
    m_surfaceDefaults.colour = app.GetProfileInt(s, "Couleur", 3);
    m_surfaceDefaults.lineType = app.GetProfileInt(s, "Type", 0);
    m_surfaceDefaults.layer = app.GetProfileInt(s, "Plan", 0);
    m_surfaceDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.35");

    s = "Preferences\\Toolpath";
    m_toolpathDefaults.roughingColour = app.GetProfileInt(s, "CouleurEbauche", 1);
    m_toolpathDefaults.finishingColour = app.GetProfileInt(s, "CouleurFinition", 2);
    m_toolpathDefaults.restColour = app.GetProfileInt(s, "CouleurReprise", 3);
    m_toolpathDefaults.lineType = app.GetProfileInt(s, "Type", 0);
    m_toolpathDefaults.layer = app.GetProfileInt(s, "Plan", 0);
    m_toolpathDefaults.thickness = ProfileDouble(app, s, "Epaisseur", "0.35");

    // The call passes on the drawing colour, thickness, line type and layer, so it has to come
    // after the "Preferences\\Dessin" values have been read.
    TellCurrentAttributes();

    // ValidateEntity hands this step to each entity it checks. ApplySegmentationSetting reads the
    // same entry with the same default, so the two must be changed together.
    m_segmentationStep =
        ChordToleranceOf(app.GetProfileString("Preferences\\Avances", "Segmentation", "0.0025"));

    m_origin[0] = m_origin[1] = m_origin[2] = 0.0;
    m_magneticGrid = 1;
    m_magneticObjects = 1;
    // The labels start with the text defaults, so this block must follow the reading of
    // "Preferences\\Texte". It is a copy: a later change of m_textDefaults does not by itself
    // change the labels.
    m_labels.characterSize = m_textDefaults.height;
    m_labels.font = m_textDefaults.font;
    m_labels.style[0] = static_cast<std::uint8_t>(m_textDefaults.bold != 0);
    m_labels.style[1] = static_cast<std::uint8_t>(m_textDefaults.italic != 0);
    m_labels.style[2] = static_cast<std::uint8_t>(m_textDefaults.underline != 0);
    m_labels.style[3] = static_cast<std::uint8_t>(m_textDefaults.strikeOut != 0);
    m_selectedCount = m_lockedCount = m_deletedCount = 0;
    m_memory = EditingMemory{};
    m_viewRedrawSuspended = 0;
    // A count of -1 marks an undo slot as free, as distinct from a slot that holds a list of zero
    // entities. ResizeUndoSlots preserves that mark.
    for (CListeEntites& slot : m_undoSlots)
        slot.SetCount(-1);
    m_undoStack.fill(nullptr);
    m_redoStack.fill(nullptr);
}

CCaoDoc::~CCaoDoc()
{
    m_drawing.machiningOrder.clear();
    m_neededLayers.clear();
    // The frame is still called here, so it has to outlive the documents that were built with it.
    if (m_frame != nullptr)
        m_frame->DisablePropertyBarControls();
}

void CCaoDoc::TellCurrentAttributes()
{
    // The layer travels as a name, looked up in the drawing's own layer table. A default layer
    // number outside that table is sent as an empty name.
    if (m_frame != nullptr)
        m_frame->SetCurrentAttributes(m_drawingDefaults.colour, m_drawingDefaults.thickness,
                                      m_drawingDefaults.lineType,
                                      GetLayerName(m_drawingDefaults.layer));
}

// ---- Windows ----

void CCaoDoc::AddView(IDocView* view)
{
    // A view is entered once, however often it is added, so each notification reaches it once. The
    // document keeps only the pointer: a view must be taken out with RemoveView before it is
    // destroyed, or the next UpdateViews calls a dead object.
    if (view != nullptr && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CCaoDoc::RemoveView(IDocView* view)
{
    // Removing a view that was never added changes nothing.
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

std::string CCaoDoc::LoadText(int stringId)
{
    // A registered text wins over the built-in one. A number known to neither gives an empty
    // string, not an error.
    if (platform::HasString(static_cast<uint32_t>(stringId)))
        return platform::LoadString(static_cast<uint32_t>(stringId));
    const auto& texts = BuiltInTexts();
    auto it = texts.find(stringId);
    return it == texts.end() ? std::string() : std::string(it->second);
}

int CCaoDoc::ShowMessage(int stringId, int buttons, const std::string& text)
{
    // An empty text means the one stored under stringId; a caller passes its own when it has
    // filled in a name, as EnsureLayersVisible does.
    const std::string shown = text.empty() ? LoadText(stringId) : text;
    if (m_messages != nullptr)
        return m_messages->ShowMessage(stringId, buttons, shown);
    // Without a message sink nobody can answer, so questions count as answered Yes and plain
    // messages as OK. EnsureLayersVisible, for example, then shows the hidden layers and goes on.
    switch (buttons) {
    case kMbYesNo:
    case kMbYesNoCancel:
        return kIdYes;
    default:
        return kIdOk;
    }
}

// ---- Entity store ----

CEntite* CCaoDoc::GetEntity(int i) const
{
    // An index outside the store gives null instead of an invalid access. Links and orders may
    // hold stale indices, so callers pass them straight in and test the result.
    if (i < 0 || i >= m_drawing.entities.GetCount())
        return nullptr;
    return m_drawing.entities.GetAt(i);
}

void CCaoDoc::ResizeUndoSlots(int capacity)
{
    for (CListeEntites& slot : m_undoSlots) {
        // The count is read before SetCapacity can alter it. With a new capacity of 200, a slot
        // counting 30 is set back to 30 and a free one to -1.
        const int count = slot.GetCount();
        slot.SetCapacity(capacity);
        // SetCapacity clamps the count; a free slot keeps its -1.
        slot.SetCount(std::min(count, capacity));
    }
}

void CCaoDoc::GrowStore()
{
    CListeEntites& store = m_drawing.entities;
    // There is still room for one more entity, so neither the store nor the undo slots need to
    // change.
    if (store.GetCount() < store.GetCapacity())
        return;
    const int capacity = store.GetCapacity();
    // The capacity doubles, for instance from 1000 to 2000, so that a long import does not resize
    // at every entity. Above half of INT_MAX doubling would overflow, and the limit itself is
    // taken instead.
    const int next = capacity == 0 ? kFirstCapacity
                     : capacity > INT_MAX / 2 ? INT_MAX
                                              : capacity * 2;
    store.SetCapacity(next);
    // The undo slots are given the same capacity as the store each time it grows.
    ResizeUndoSlots(next);
}

void CCaoDoc::ApplyCategoryDefaults(CEntite& e)
{
    // The defaults of the entity's category replace whatever attributes it arrived with. AddEntity
    // calls this for every entity it stores, so attributes that must survive have to be set after
    // the adding.
    switch (e.GetType()) {
    case kEntTrajectoire3D: {
        if (auto* path = dynamic_cast<CTrajectoire3D*>(&e)) {
            path->SetPassColour(0, m_toolpathDefaults.roughingColour);
            path->SetPassColour(1, m_toolpathDefaults.finishingColour);
            path->SetPassColour(2, m_toolpathDefaults.restColour);
        }
        // The toolpath as a whole takes the roughing colour, the same as its pass 0; finishing and
        // rest colours exist only per pass.
        e.SetColour(m_toolpathDefaults.roughingColour);
        e.SetLineType(m_toolpathDefaults.lineType);
        e.SetThickness(m_toolpathDefaults.thickness);
        e.SetLayer(m_toolpathDefaults.layer);
        break;
    }
    case kEntMaillage:
    case kEntSurfaceBezier:
    case kEntSurfacePlane:
    case kEntSurfaceNurbs:
        e.SetColour(m_surfaceDefaults.colour);
        e.SetLineType(m_surfaceDefaults.lineType);
        e.SetThickness(m_surfaceDefaults.thickness);
        e.SetLayer(m_surfaceDefaults.layer);
        break;
    case kEntCote2Points:
    case kEntCoteRayon:
    case kEntCote3Points:
        // Dimensions have no line type among their defaults, so the entity keeps the one it was
        // created with.
        e.SetColour(m_dimensionDefaults.colour);
        e.SetThickness(m_dimensionDefaults.thickness);
        e.SetLayer(m_dimensionDefaults.layer);
        if (auto* dim = dynamic_cast<CCote*>(&e))
            dim->SetDecimals(m_dimensionDefaults.decimals);
        break;
    case kEntHachure:
        e.SetColour(m_hatchDefaults.colour);
        e.SetLineType(m_hatchDefaults.lineType);
        e.SetThickness(m_hatchDefaults.thickness);
        e.SetLayer(m_hatchDefaults.layer);
        break;
    case kEntTexte:
        e.SetColour(m_textDefaults.colour);
        // Text has no line type setting either, but here it is forced to 0.
        e.SetLineType(0);
        e.SetThickness(m_textDefaults.thickness);
        e.SetLayer(m_textDefaults.layer);
        break;
    default:
        e.SetColour(m_drawingDefaults.colour);
        e.SetLineType(m_drawingDefaults.lineType);
        e.SetThickness(m_drawingDefaults.thickness);
        e.SetLayer(m_drawingDefaults.layer);
        break;
    }
}

// The raw pointer is owned from this call on. The caller must not delete it, even when -1 comes
// back, because the entity has then already been destroyed.
int CCaoDoc::AddEntity(CEntite* entity) { return AddEntity(std::unique_ptr<CEntite>(entity)); }

int CCaoDoc::AddEntity(std::unique_ptr<CEntite> entity)
{
    if (!entity)
        return -1;
    // A hatching too dense to be drawn whole is refused here, where the user
    // can be told, rather than shown cut short or not at all.
    if (auto* hatching = dynamic_cast<CHachure*>(entity.get())) {
        // The cache is built before IsRefused is asked, and both come before the store is touched:
        // a refused hatching uses up no index and no id and leaves the drawing unmodified.
        hatching->BuildDisplayCache();
        if (hatching->IsRefused()) {
            ShowMessage(kMsgHatchingTooDense, kMbOk, LoadText(kMsgHatchingTooDense));
            return -1;
        }
    }
    // The room has to be made before Append, and the undo slots grow in the same step.
    GrowStore();
    // The move on the next line empties the smart pointer, so the plain pointer is kept for the
    // work that follows. It may be used only once Append has given a valid index.
    CEntite* e = entity.get();
    const int index = m_drawing.entities.Append(std::move(entity));
    if (index < 0)
        return -1;  // the store cannot grow any further; the entity was released
    CProprietesDessin& props = m_drawing.properties;
    // The id comes from a counter in the drawing's properties and, unlike the index, is not
    // changed by CompactEntities. The counter stops at INT_MAX, since one step more would
    // overflow.
    e->SetId(props.nextId);
    e->Touch();
    if (props.nextId < INT_MAX)
        ++props.nextId;
    // This comes before the views are told, so that the display lists they build already have the
    // final colour, thickness and layer.
    ApplyCategoryDefaults(*e);
    m_modified = true;
    if (m_interaction.mode >= 10)
        m_interaction.lastCreatedIndex = index;
    // The entity's display list is rebuilt first and the redraw follows. While redraws are
    // suspended only the second step is skipped.
    UpdateEntityInViews(index);
    UpdateViews();
    return index;
}

int CCaoDoc::CompactEntities()
{
    CListeEntites& store = m_drawing.entities;
    const int count = store.GetCount();
    // The map gives each old index its new one, or -1 for an entity that goes. For a live, a
    // deleted and a live entity it reads 0, -1, 1, and the method returns 2.
    std::vector<int> map(static_cast<size_t>(count), -1);
    int live = 0;
    for (int i = 0; i < count; ++i) {
        const CEntite* e = store.GetAt(i);
        if (e != nullptr && e->GetType() > 0)
            map[static_cast<size_t>(i)] = live++;
    }
    // Move the live entities to the front in their order; the deleted ones
    // are collected and destroyed once the links are rewritten.
    std::vector<std::unique_ptr<CEntite>> dead;
    // The walk must go upward. A new index is never greater than the old one, so the place written
    // to has already been released and no entity still waiting to be moved is overwritten.
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<CEntite> e = store.Release(i);
        const int to = map[static_cast<size_t>(i)];
        if (to < 0) {
            if (e)
                dead.push_back(std::move(e));
            continue;
        }
        store.SetAt(to, std::move(e));
    }
    // The store is cut to the live entities before the links are renumbered. Group links and the
    // machining order still hold old indices until RenumberEntityLinks has run with the map.
    store.SetCount(live);
    RenumberEntityLinks(store, map, m_drawing.machiningOrder);
    dead.clear();
    m_deletedCount = 0;
    // Indices kept by the interaction state would now name other entities.
    auto remap = [&map, count](int& index) {
        // An index that was out of range, or whose entity was dropped, becomes -1, which stands
        // for none.
        index = (index >= 0 && index < count) ? map[static_cast<size_t>(index)] : -1;
    };
    remap(m_interaction.pointEditIndex);
    remap(m_interaction.lastCreatedIndex);
    remap(m_interaction.snapEntities[0]);
    remap(m_interaction.snapEntities[1]);
    return live;
}

int CCaoDoc::ValidateEntity(int index)
{
    CEntite* e = GetEntity(index);
    // A missing entity, or one of negative type, counts as valid. From the others a negative
    // result means the entity cannot stay: ValidateEntityLinks deletes it.
    if (e == nullptr || e->GetType() < 0)
        return 0;
    return e->Validate(m_segmentationStep);
}

int CCaoDoc::ValidateEntityLinks()
{
    // The links are repaired from both ends. First each group or id list drops members that do not
    // point back to it, then each entity drops a holder that does not list it. After that the
    // entities are checked one by one, and last the machining order is brought up to date.
    const int count = GetEntityCount();
    for (int i = 0; i < count; ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetType() < 0)
            continue;
        // A member counts only if its index is in range, it is present with a type not below zero,
        // and its own group index names this holder. An entity claimed by two holders therefore
        // stays only with the one it points to.
        auto check = [&](int member) {
            if (member < 0 || member >= count)
                return false;
            const CEntite* m = GetEntity(member);
            return m != nullptr && m->GetType() >= 0 && m->GetGroupIndex() == i;
        };
        if (auto* group = dynamic_cast<CGroupe*>(e)) {
            // Going backward means a removal does not make the walk skip a member it has not yet
            // seen.
            for (int k = group->GetCount() - 1; k >= 0; --k) {
                const int member = group->GetMembers()[k];
                if (!check(member)) {
                    group->RemoveMember(member);
                    m_modified = true;
                    // This keeps the next index in range however many entries went. With 5 members
                    // and k at 4, one removal leaves 4 and the walk goes on at 3; had two entries
                    // gone, k would drop to 3 and the walk would go on at 2.
                    k = std::min(k, group->GetCount());
                }
            }
        } else if (auto* ids = dynamic_cast<CListeIds*>(e)) {
            // Keep the order of the remaining ids.
            std::vector<int> kept;
            bool changed = false;
            for (int k = 0; k < ids->GetCount(); ++k) {
                const int member = ids->GetIds()[k];
                if (check(member))
                    kept.push_back(member);
                else
                    changed = true;
            }
            // The list is rewritten and the drawing marked as modified only when something was
            // dropped, so checking a sound drawing does not ask for a save.
            if (changed) {
                ids->SetIds(static_cast<int>(kept.size()), kept.data());
                m_modified = true;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        CEntite* e = GetEntity(i);
        if (e == nullptr || e->GetType() < 0 || e->GetType() == kEntGroupe)
            continue;
        const int holder = e->GetGroupIndex();
        if (holder < 0)
            continue;
        // A holder index beyond the store gives null here. Both casts then give null too, listed
        // stays false and the link is cleared.
        const CEntite* h = GetEntity(holder);
        bool listed = false;
        if (const auto* group = dynamic_cast<const CGroupe*>(h))
            listed = group->Contains(i) != 0;
        else if (const auto* ids = dynamic_cast<const CListeIds*>(h)) {
            for (int k = 0; k < ids->GetCount() && !listed; ++k)
                listed = ids->GetIds()[k] == i;
        }
        if (!listed) {
            // The entity itself is kept; it merely becomes one that belongs to no group.
            e->SetGroupIndex(-1);
            m_modified = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (ValidateEntity(i) < 0)
            DeleteEntity(i);
    }
    // An installed hook does the machining of linked layers, except while the document is being
    // checked for storing. Otherwise AutoMachineLinkedLayers only removes dead entries from the
    // machining order.
    if (linkedLayerMachining && !m_validatingForStore)
        linkedLayerMachining(*this);
    else
        AutoMachineLinkedLayers();
    return 0;
}

// ---- Stock ----

int CCaoDoc::ComputeExtentsAndStock()
{
    // Entities refresh their extents only when drawn: a drawing that was just built or imported
    // has not been drawn yet, so bring every box up to date first.
    for (int i = 0; i < m_drawing.entities.GetCount(); ++i) {
        CEntite* e = m_drawing.entities.GetAt(i);
        if (e != nullptr && e->GetType() > 0)
            e->ComputeExtents();
    }
    double box[6];
    // An empty drawing is no error: the stock keeps its size and the result is 0.
    if (!LiveExtents(m_drawing.entities, box))
        return 0;
    const double span[3] = {box[1] - box[0], box[3] - box[2], box[5] - box[4]};
    const double* lo = m_stockMargins;
    const double* hi = m_stockMargins + 3;
    // Each side is the span plus its lower and upper margin, cut to hundredths: a span of 50.127
    // with margins of 10 and 10 gives 70.12.
    double size[3];
    for (int a = 0; a < 3; ++a)
        size[a] = TruncateHundredths(span[a] + lo[a] + hi[a]);
    // Too large means one side over 5000, or all three over 1000. The refusal comes before
    // anything is moved, so the drawing and the stock are as they were when -1 is returned.
    if (size[0] > 5000.0 || size[1] > 5000.0 || size[2] > 5000.0 ||
        (size[0] > 1000.0 && size[1] > 1000.0 && size[2] > 1000.0))
        return -1;

    if (size[2] <= 1000.0) {
        // The lowest X and Y land on their lower margins, and the highest point lands one upper
        // margin below Z 0. With X from 5 to 55 and a margin of 10, the shift is 5 and X runs from
        // 10 to 60; with Z from 0 to 20 and an upper margin of 1, the shift is -21 and Z runs from
        // -21 to -1.
        const double v[3] = {lo[0] - box[0], lo[1] - box[2], -hi[2] - box[5]};
        TranslateAllEntities(v);
        SetStockSize(size);
        return 0;
    }

    // A tall drawing: its longest span becomes X, the middle one Y, the
    // smallest Z.
    const double dx = span[0], dy = span[1], dz = span[2];
    // src[i] names the old axis that becomes the new axis i. The sign belongs to the new Z:
    // swapping just two axes would mirror the part, so Z is negated in those cases and the result
    // stays a true rotation.
    int src[3];
    double sign;
    if (dx > dy) {
        if (!(dx > dz)) {
            src[0] = 2; src[1] = 0; src[2] = 1; sign = 1.0;
        } else if (!(dy > dz)) {
            src[0] = 0; src[1] = 2; src[2] = 1; sign = -1.0;
        } else {
            src[0] = 0; src[1] = 1; src[2] = 2; sign = 1.0;
        }
    } else {
        if (!(dy > dz)) {
            // Spans of 200, 300 and 1500 come here: the old Z becomes X, Y stays, and the old X
            // becomes Z with its direction reversed.
            src[0] = 2; src[1] = 1; src[2] = 0; sign = -1.0;
        } else if (!(dx > dz)) {
            src[0] = 1; src[1] = 2; src[2] = 0; sign = 1.0;
        } else {
            src[0] = 1; src[1] = 0; src[2] = 2; sign = -1.0;
        }
    }
    for (int a = 0; a < 3; ++a)
        size[a] = TruncateHundredths(span[src[a]] + lo[a] + hi[a]);
    // The matrix is laid out row by row, with the shifts in places 3, 7 and 11. Each of the first
    // three rows picks one old axis through src.
    double m[16] = {0};
    m[0 * 4 + src[0]] = 1.0;
    m[3] = lo[0] - box[2 * src[0]];
    m[1 * 4 + src[1]] = 1.0;
    m[7] = lo[1] - box[2 * src[1]];
    m[2 * 4 + src[2]] = sign;
    // With a negative sign the old low edge becomes the highest point. An old range of 20 to 80
    // turns into -80 to -20, so the highest is -20; with an upper margin of 1 the shift is 19 and
    // the part ends at -1.
    const double highest = sign > 0 ? box[2 * src[2] + 1] : -box[2 * src[2]];
    m[11] = -hi[2] - highest;
    m[15] = 1.0;
    // One undo step like the translation: copies kept in the old
    // orientation are what an undo puts back, whole.
    TransformAllInOneStep(m);
    // The size is set after the entities have been turned, so the redraw that SetStockSize starts
    // shows stock and part in the same orientation.
    SetStockSize(size);
    return 0;
}

void CCaoDoc::SetStockSize(const double size[3])
{
    m_drawing.properties.stock[1] = size[0];
    m_drawing.properties.stock[3] = size[1];
    m_drawing.properties.stock[5] = size[2];
    // Outline and grid are rebuilt in all views before UpdateViews redraws them, since a redraw
    // alone does not call for new ones.
    for (IDocView* v : m_views)
        v->UpdateSheetOutline();
    for (IDocView* v : m_views)
        v->UpdateGrid();
    m_modified = true;
    UpdateViews();
}

void CCaoDoc::OnStockDimensions()
{
    if (GetCaoAppServices().moduleFlag == 1)
        EditStockAndMaterial();
    else
        EditStockInSheet();
}

void CCaoDoc::EditStockInSheet()
{
    // The dialog works on a copy of the values, so a cancel leaves the document untouched.
    StockEditValues values;
    values.stock[0] = GetStockX();
    values.stock[1] = GetStockY();
    values.stock[2] = GetStockZ();
    values.gridStep = m_drawing.gridStep;
    values.gridShown = m_gridShown;
    values.document = this;
    if (GetCaoAppServices().moduleFlag == 1) {
        // With the machining module active, a store that yields no material ends the command
        // before a dialog opens. Outside that module the store is not read and the material list
        // stays empty.
        if (ReadMaterialStore(values.materials) < 1)
            return;
        values.material = GetMaterialName();
    }
    if (m_dialogs == nullptr || !m_dialogs->EditStockInSheet(values))
        return;
    m_drawing.properties.stock[1] = values.stock[0];
    m_drawing.properties.stock[3] = values.stock[1];
    m_drawing.properties.stock[5] = values.stock[2];
    // In the design module the page offers no material; its empty choice
    // must not erase the drawing's material.
    if (!values.materials.empty())
        SetMaterialName(values.material);
    m_drawing.gridStep = values.gridStep;
    m_gridShown = values.gridShown != 0 ? 1 : 0;
    for (IDocView* v : m_views) {
        v->UpdateSheetOutline();
        v->UpdateGrid();
    }
    // The selection's extents are renewed first because RebuildPropertySheet passes them on to the
    // frame.
    ComputeSelectionExtents();
    m_modified = true;
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::EditStockAndMaterial()
{
    StockEditValues values;
    if (ReadMaterialStore(values.materials) < 1)
        return;
    values.stock[0] = GetStockX();
    values.stock[1] = GetStockY();
    values.stock[2] = GetStockZ();
    values.gridStep = m_drawing.gridStep;
    values.gridShown = m_gridShown;
    values.material = GetMaterialName();
    values.document = this;
    if (m_dialogs != nullptr && m_dialogs->EditStockAndMaterial(values)) {
        m_drawing.properties.stock[1] = values.stock[0];
        m_drawing.properties.stock[3] = values.stock[1];
        m_drawing.properties.stock[5] = values.stock[2];
        SetMaterialName(values.material);
        for (IDocView* v : m_views) {
            v->UpdateSheetOutline();
            v->UpdateGrid();
        }
        m_modified = true;
        UpdateViews();
    }
    // This runs after a cancel as well. It looks at all toolpaths, on hidden layers too, and warns
    // that those made for another material need recalculating.
    if (CheckToolpathMaterials(true) < 0)
        ShowMessage(30089, kMbOk);
}

// ---- Origin and grid ----

void CCaoDoc::SetOrigin(const double xy[2])
{
    // Only X and Y are set here; the Z of the origin stays as it is.
    m_origin[0] = xy[0];
    m_origin[1] = xy[1];
    for (IDocView* v : m_views)
        v->UpdateGrid();
    UpdateViews();
}

void CCaoDoc::OnOriginTool() { SetInteractionMode(kModeOriginTool); }

void CCaoDoc::OnResetOrigin()
{
    // SetOrigin does not touch Z, so it is cleared first and the grid is then rebuilt with all
    // three coordinates at zero.
    m_origin[2] = 0.0;
    const double zero[2] = {0.0, 0.0};
    SetOrigin(zero);
}

void CCaoDoc::OnToggleGrid()
{
    m_gridShown = m_gridShown != 0 ? 0 : 1;
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::OnUpdateToggleGrid(DocCmdUI& ui) const { ui.check = m_gridShown != 0 ? 1 : 0; }

// ---- Layers ----

std::string CCaoDoc::GetLayerName(int layer) const
{
    if (layer < 0 || layer >= GetLayerCount())
        return {};
    return m_drawing.properties.layers[static_cast<size_t>(layer)].name;
}

bool CCaoDoc::IsLayerVisible(int layer) const
{
    if (layer < 0 || layer >= GetLayerCount())
        return true;  // an entity on a layer the table lacks is not hidden by it
    return m_drawing.properties.layers[static_cast<size_t>(layer)].visible != 0;
}

void CCaoDoc::SetLayerVisible(int layer, bool visible)
{
    if (layer >= 0 && layer < GetLayerCount())
        m_drawing.properties.layers[static_cast<size_t>(layer)].visible = visible ? 1 : 0;
}

void CCaoDoc::ClearNeededLayers()
{
    const size_t n = static_cast<size_t>(GetLayerCount());
    // The marks are sized again when the number of layers has changed. The order of use is to
    // clear the marks, mark the layers an operation needs, then call EnsureLayersVisible.
    if (m_neededLayers.size() != n)
        m_neededLayers.assign(n, 0);
    std::fill(m_neededLayers.begin(), m_neededLayers.end(), 0);
}

void CCaoDoc::MarkNeededLayer(int layer)
{
    // When the layer count no longer fits, every earlier mark is dropped as well, so layers should
    // not be added or removed between marking and asking.
    if (m_neededLayers.size() != static_cast<size_t>(GetLayerCount()))
        ClearNeededLayers();
    if (layer >= 0 && static_cast<size_t>(layer) < m_neededLayers.size())
        m_neededLayers[static_cast<size_t>(layer)] = 1;
}

int CCaoDoc::EnsureLayersVisible()
{
    // A result of 0 means the operation may go on and -1 that the user cancelled. The answer No
    // also gives 0, with the layers still hidden.
    std::vector<int> hidden;
    // The smaller of the two sizes is used because the layer table may have changed since the
    // marks were made.
    const int n = std::min(GetLayerCount(), static_cast<int>(m_neededLayers.size()));
    for (int i = 0; i < n; ++i) {
        if (m_neededLayers[static_cast<size_t>(i)] != 0 && !IsLayerVisible(i))
            hidden.push_back(i);
    }
    if (hidden.empty())
        return 0;
    // When this setting is 1 the layers are shown without a question.
    if (GetCaoAppServices().GetProfileInt("Preferences\\Avances", "AffichePlanAuto", 0) == 1) {
        for (int layer : hidden)
            SetLayerVisible(layer, true);
        UpdateViews();
        return 0;
    }
    int answer;
    if (hidden.size() == 1) {
        std::string text = LoadText(30108);
        // The name can only be filled in when a single layer is concerned. A registered text
        // without the mark is shown as it stands.
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, GetLayerName(hidden.front()));
        answer = ShowMessage(30108, kMbYesNoCancel, text);
    } else {
        answer = ShowMessage(30109, kMbYesNoCancel);
    }
    if (answer == kIdCancel)
        return -1;
    if (answer == kIdYes) {
        for (int layer : hidden)
            SetLayerVisible(layer, true);
        UpdateViews();
    }
    return 0;
}

void CCaoDoc::OnLayers()
{
    if (m_dialogs == nullptr || !m_dialogs->EditLayers(*this))
        return;
    for (int i = 0; i < GetEntityCount(); ++i) {
        CEntite* e = GetEntity(i);
        // Entities that belong to a group are passed over; only free-standing ones are deselected
        // when their layer has been hidden.
        if (e == nullptr || e->GetSelectionState() == 0 || e->GetGroupIndex() != -1)
            continue;
        if (!IsLayerVisible(e->GetLayer()))
            SelectEntity(i, false);
    }
    // The deselections above change the extents, so they are worked out again before the property
    // sheet and the frame receive them.
    ComputeSelectionExtents();
    m_modified = true;
    RebuildPropertySheet();
    UpdateViews();
}

void CCaoDoc::ApplySegmentationSetting()
{
    for (IDocView* v : m_views) {
        v->UpdateSheetOutline();
        v->UpdateGrid();
        v->BuildStockAndGripLists();
    }
    for (int i = 0; i < GetEntityCount(); ++i) {
        const CEntite* e = GetEntity(i);
        if (e != nullptr && e->GetSelectionState() != 0)
            UpdateEntityInViews(i);
    }
    UpdateViews();
    m_segmentationStep = ChordToleranceOf(
        GetCaoAppServices().GetProfileString("Preferences\\Avances", "Segmentation", "0.0025"));
}

// ---- Modules and 2D/3D ----

void CCaoDoc::OnModuleFao()
{
    // The flag lives in the application services and not in the document. It is set before
    // RefreshMenu, so that the menu is renewed for the new module.
    GetCaoAppServices().moduleFlag = 1;
    EnterSelectionMode();
    if (m_frame != nullptr)
        m_frame->RefreshMenu();
}

void CCaoDoc::OnModuleCao()
{
    GetCaoAppServices().moduleFlag = 0;
    EnterSelectionMode();
    if (m_frame != nullptr)
        m_frame->RefreshMenu();
}

void CCaoDoc::OnUpdateModuleFao(DocCmdUI& ui) const
{
    ui.check = GetCaoAppServices().moduleFlag == 1 ? 1 : 0;
}

void CCaoDoc::OnUpdateModuleCao(DocCmdUI& ui) const
{
    // Any value other than 1 counts as the design module, so exactly one of the two menu entries
    // is checked.
    ui.check = GetCaoAppServices().moduleFlag != 1 ? 1 : 0;
}

void CCaoDoc::OnToggle3D()
{
    m_3D = m_3D != 0 ? 0 : 1;
    // In 2D nothing may go on acting on Z, so the snap that copies Z and the constraint on the
    // third axis are both dropped. Going back to 3D does not restore them.
    if (m_3D == 0) {
        if (m_interaction.snapMode == kSnapCopyZ)
            m_interaction.snapMode = kSnapNone;
        m_interaction.constraintFlags[2] = 0;
        m_interaction.constraintValues[2] = kNoConstraintValue;
    }
    ShowMessage(m_3D != 0 ? 30091 : 30092, kMbOk);
}

void CCaoDoc::OnUpdateToggle3D(DocCmdUI& ui) const { ui.check = m_3D != 0 ? 1 : 0; }

// ---- View notifications ----

void CCaoDoc::UpdateViews()
{
    // Suspending holds back only the drawing. Display lists are still rebuilt by the other
    // notifications, so the views are current at the next redraw.
    if (m_viewRedrawSuspended != 0)
        return;
    for (IDocView* v : m_views)
        v->Redraw();
}

void CCaoDoc::UpdateHighlightInViews()
{
    for (IDocView* v : m_views)
        v->BuildHighlightList();
}

void CCaoDoc::UpdateEntityInViews(int index)
{
    for (IDocView* v : m_views)
        v->RebuildEntityList(index);
}

void CCaoDoc::OnRefresh()
{
    for (IDocView* v : m_views)
        v->RebuildAllEntityLists();
    UpdateViews();
}

// ---- Property sheet ----

void CCaoDoc::RebuildPropertySheet()
{
    for (IDocView* v : m_views)
        v->BuildStockAndGripLists();
    if (m_sheet != nullptr)
        m_sheet->RebuildFromSelection(*this);
    // The frame receives the selection's width in X and Y, not its height. The figures come from
    // m_selectionExtents as it stands, so ComputeSelectionExtents has to run first after a change
    // of selection.
    if (m_frame != nullptr)
        m_frame->SetSelectionInfo(m_selectedCount, m_selectionExtents[1] - m_selectionExtents[0],
                                  m_selectionExtents[3] - m_selectionExtents[2]);
}

int CCaoDoc::ApplyPropertySheet()
{
    if (m_sheet == nullptr)
        return 0;
    return m_sheet->ApplyToSelection(*this);
}

// ---- Machining services ----

int CCaoDoc::ReadMaterialStore(std::vector<std::string>& names)
{
    // The list is emptied first, so old names do not remain when no reader is installed.
    names.clear();
    if (!materialStoreReader)
        return 0;
    const int n = materialStoreReader(names);
    if (names.size() > 50)  // the table holds 50 materials
        names.resize(50);
    // The result never exceeds the names actually held: a reader reporting 60 with 60 names gives
    // 50. A negative report passes through, which is why callers test for less than 1.
    return std::min(n, static_cast<int>(names.size()));
}

int CCaoDoc::CheckToolpathMaterials(bool all)
{
    // Both names are compared as stored (Windows-1252 bytes up to the zero).
    const auto& own = m_drawing.materialName;
    // The length is bounded by the array, since a name that fills it whole may have no closing
    // zero.
    const std::string material(reinterpret_cast<const char*>(own.data()),
                               strnlen(reinterpret_cast<const char*>(own.data()), own.size()));
    auto differs = [&material](const CEntite* e) {
        const auto* path = dynamic_cast<const CTrajectoire3D*>(e);
        // Anything that is not a toolpath, a null entity included, cannot differ, so the loops
        // below may pass in whatever the store returns.
        if (path == nullptr || e->GetType() != kEntTrajectoire3D)
            return false;
        const auto& field = path->GetMachiningRecord()->materialName;
        return std::string(field, strnlen(field, sizeof(field))) != material;
    };
    // With all set, every toolpath in the drawing counts. Otherwise only those in the machining
    // order on visible layers do. Either way the first mismatch ends the search with -1.
    if (all) {
        for (int i = 0; i < GetEntityCount(); ++i) {
            if (differs(GetEntity(i)))
                return -1;
        }
        return 0;
    }
    for (std::int32_t index : m_drawing.machiningOrder) {
        const CEntite* e = GetEntity(index);
        if (e != nullptr && IsLayerVisible(e->GetLayer()) && differs(e))
            return -1;
    }
    return 0;
}

void CCaoDoc::AutoMachineLinkedLayers()
{
    // The machining order names live toolpaths only.
    auto& order = m_drawing.machiningOrder;
    const auto before = order.size();
    // An index beyond the store gives null and is removed too. The remaining toolpaths keep their
    // sequence, which is the order they are machined in.
    order.erase(std::remove_if(order.begin(), order.end(),
                               [this](std::int32_t index) {
                                   const CEntite* e = GetEntity(index);
                                   return e == nullptr || e->GetType() != kEntTrajectoire3D;
                               }),
                order.end());
    // A shorter list is the only sign that something was removed; an unchanged one leaves the
    // drawing's modified mark alone.
    if (order.size() != before)
        m_modified = true;
}
