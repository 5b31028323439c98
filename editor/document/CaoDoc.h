#pragma once
// CCaoDoc: one open drawing. It owns the entities (their index in the store is
// their identity: groups, id lists, toolpaths, the machining order and the
// undo steps hold such indices), the drawing properties and layers, the
// stock, the drawing defaults of each entity category, the selection and
// interaction state, the undo ring and the file commands.
//
// Every command that changes the drawing follows one protocol:
// BeginUndoStep once, KeepUndoCopy(i) for each existing entity before its
// first change, the change, SetModifiedFlag, UpdateEntityInViews for the
// changed entities and UpdateViews. New entities go through AddEntity, which
// gives them their id, date and category defaults. Deleting is a mark
// (DeleteEntity); the store is compacted only when the drawing is written.
//
// The document reaches its views, the main frame, the property sheet,
// message boxes and dialogs through the interfaces of DocViews.h; any of
// them may be absent (tests, start-up), in which case the call is skipped
// and a question gets its default answer.
//
// The methods are implemented by concern: CaoDoc.cpp (store, stock, layers,
// modules, views), DocServices.cpp (clone, delete, groups, whole drawing moves),
// DocModes.cpp (interaction modes, selection, snapping), DocUndo.cpp (undo
// ring) and DocFile.cpp (file commands and export converters); the editing
// commands (transformations, copies, weld, groups, delete, edges, follow
// object) are defined in editor/editing.
#include "editor/document/DocViews.h"
#include "editor/document/InteractionState.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/ListeEntites.h"
#include "editor/machining/MachiningRecord.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEntite;
struct CDiscretisation;
namespace platform {
class Archive;
}

// Command ids the document handles.
enum CaoDocCommand : int {
    kCmdStockDimensions = 32779,
    kCmdPointTool = 32780,
    kCmdPolylineTool = 32781,
    kCmdCurveTool = 32782,
    // Drawing tool bar and its flyouts.
    kCmdCircleTool = 32832,
    kCmdShapeTool = 32784,
    kCmdTextTool = 32785,
    kCmdFilletTool = 32788,
    kCmdHatchTool = 32786,
    kCmdDimensionTool = 32881,
    kCmdCircleCentreRadius = 32783,
    kCmdCircleThreePoints = 32829,
    kCmdArc = 32830,
    kCmdRectangle = 32833,
    kCmdPolygon = 32834,
    kCmdSpiral = 32835,
    kCmdFillet = 32865,
    kCmdChamfer = 32866,
    kCmdManualHatch = 32882,
    kCmdAutoHatch = 32883,
    kCmdHorizontalDimension = 32876,
    kCmdVerticalDimension = 32877,
    kCmdAlignedDimension = 32878,
    kCmdRadiusDimension = 32880,
    kCmdAngleDimension = 32911,
    kCmdPasteMetafile = 57637,
    kCmdEditUndo = 32805,
    kCmdEditRedo = 32806,
    kCmdPointEdit = 32808,
    kCmdZoomWindow = 32809,
    kCmdMagneticGrid = 32813,
    kCmdMagneticObjects = 32814,
    kCmdToggle3D = 32816,
    kCmdModuleFao = 32817,
    kCmdProperties = 32818,
    kCmdGroup = 32820,
    // Editing commands.
    kCmdWeld = 32815,
    kCmdUngroup = 32821,
    kCmdTranslation = 32840,
    kCmdSymmetry = 32841,
    kCmdScale = 32842,
    kCmdAlignment = 32843,
    kCmdRotation = 32844,
    kCmdFollowObject = 32884,
    kCmdLabels = 297,
    kCmdExtractEdges = 32904,
    // Point editing, intersection, incision and conversions.
    kCmdSplitObject = 32862,
    kCmdAddPoint = 32863,
    kCmdDeletePoint = 32864,
    kCmdIntersection = 32868,
    kCmdIncision = 32872,
    kCmdConvertToCurves = 32838,
    kCmdConvertToPolylines = 32869,
    kCmdExplodeText = 32871,
    // Construction tools: fillet and chamfer, surfaces from profiles.
    kCmdLoftedSurfaceTool = 32891,
    kCmdRevolutionSurfaceTool = 32893,
    kCmdExtrudedSurfaceTool = 32894,
    kCmdBoundedPlaneTool = 32907,
    kCmdSurfaceTool = 32887,
    kCmdEditClear = 57632,
    kCmdSelectAll = 32822,
    kCmdUnlockAll = 32825,
    kCmdLockSelection = 32826,
    kCmdPointEditKeypad = 32846,
    kCmdLayers = 32854,
    kCmdPointEditKey = 32856,
    kCmdRemoveLastPoint = 32857,
    kCmdEscape = 32860,
    kCmdRefresh = 32885,
    kCmdFilterReplace = 32888,
    kCmdFilterAdd = 32889,
    kCmdFilterRemove = 32890,
    kCmdDeselectAll = 32892,
    kCmdModuleCao = 32897,
    kCmdDebug = 32908,
    kCmdOriginTool = 32909,
    kCmdResetOrigin = 32910,
    kCmdSelectMachinings = 32921,
    kCmdSelectDrawings = 32922,
    kCmdToggleGrid = 32930,
    kCmdFileSave = 57603,
    kCmdFileSaveAs = 57604,
    // Snap commands.
    kCmdSnapCentre = 32789,
    kCmdSnapCopyX = 32790,
    kCmdSnapCopyY = 32791,
    kCmdSnapCopyZ = 32792,
    kCmdSnapParallel = 32794,
    kCmdSnapTangent = 32795,
    kCmdSnapAngle = 32796,
    kCmdSnapPerpendicular = 32797,
    kCmdSnapOnEntity = 32874,
    kCmdSnapIntersection = 32875,
};

// State an update handler gives a command's menu item or button.
struct DocCmdUI {
    bool enabled = true;
    int check = 0;  // 0 unchecked, 1 checked
};

// Default attributes of the drawing category (points, polylines, curves,
// arcs and every type not listed with another category).
struct DrawingDefaults {
    int colour = 0;
    int lineType = 0;
    int layer = 0;
    double thickness = 0.35;
};

struct TextDefaults {
    int colour = 0;
    int layer = 1;
    double thickness = 0.35;
    std::string text;  // at most 79 bytes
    std::string font = "Arial";
    double height = 24.0;
    int bold = 0;
    int italic = 0;
    int underline = 0;
    int strikeOut = 0;
};

struct HatchDefaults {
    int colour = 0;
    int lineType = 0;
    int layer = 3;
    double thickness = 0.18;
    double spacing = 1.0;
    double angle = 45.0;
};

struct DimensionDefaults {
    int colour = 0;
    int layer = 2;
    int decimals = 2;
    double thickness = 0.35;
    double textHeight = 8.0;
    std::string font = "Arial";
    int bold = 0;
    int italic = 0;
    int underline = 0;
    int strikeOut = 0;
    std::string value;
    std::string prefix;
    std::string suffix;
};

struct SurfaceDefaults {
    int colour = 3;
    int lineType = 0;
    int layer = 0;
    double thickness = 0.35;
};

struct ToolpathDefaults {
    int roughingColour = 1;
    int finishingColour = 2;
    int restColour = 3;
    int lineType = 0;
    int layer = 0;
    double thickness = 0.35;
};

// Attribute values common to the selection, kept for the property pages and
// the property bar: -2 none has it, -1 they differ (sizes -2.0 and 0.0).
struct SelectionCommonValues {
    int colour = -2;
    int lineType = -2;
    int thickness = -2;
    int layer = -2;
    double size = -2.0;
    int bold = -2;
    int italic = -2;
    std::string font;
    std::string text;
    // Index of the one selected text; -1 several, -2 none.
    int textIndex = -2;
    // Cleared when the selected texts (fonts) differ.
    bool textCommon = true;
    bool fontCommon = true;
};

// Label-sheet settings: the layout and texts of Outils > Etiquettes, kept
// for the life of the document (never written to the drawing file). The
// document replaces the character size, font name and style with its text
// defaults right after construction. Lengths stay in the unit the user
// chose (0 mm, 1 cm); the sheet converts them while it is built.
struct CParamEtiquettes {
    int rows = 5;
    int columns = 2;
    int sizeUnit = 0;
    int marginUnit = 0;
    int gutterUnit = 0;
    int frame = 1;
    int roundedCorners = 1;
    double width = 30.0;
    double height = 15.0;
    double cornerRadius = 2.0;
    double leftMargin = 5.0;
    double bottomMargin = 5.0;
    double horizontalGutter = 5.0;
    double verticalGutter = 5.0;
    double lineHeight = 5.0;
    int textUnit = 0;
    int horizontalAlignment = 0;  // 0 left, 1 centred, 2 right
    int verticalAlignment = 0;    // 0 top, 1 centred, 2 bottom
    double textMarginLeft = 2.0;
    double textMarginRight = 2.0;
    double textMarginTop = 2.0;
    double textMarginBottom = 2.0;
    int currentRow = 1;     // 1-based, row 1 at the bottom
    int currentColumn = 1;  // 1-based
    // rows x columns label texts, label (r, c) at r * columns + c; empty
    // until the command is first used.
    std::vector<std::string> texts;
    std::uint8_t style[4] = {0, 0, 0, 0};  // bold, italic, underline, strike-out
    std::string font = "Arial";
    double characterSize = 3.0;  // mm
    int importSeparator = 0;     // 0 tab, 1 semicolon
};

// Values the editing commands' dialogs and the machining code remember for
// the life of the drawing.
struct EditingMemory {
    // Translation: deltas (mm), duplication flag, number of duplications.
    double translation[3] = {0.0, 0.0, 0.0};
    int translationCopy = 0;
    int copyCount = 1;
    // Scale: factors, duplication, keep proportions.
    double scale[3] = {1.0, 1.0, 1.0};
    int scaleCopy = 0;
    int keepProportions = 0;
    // Symmetry: type (0 standard, 1 any axis, 2 any plane), the standard
    // symmetries, show the centre, duplication; the centre and the unit axis
    // direction or plane normal picked in a view.
    int symmetryType = 0;
    int symmetryHorizontal = 0;
    int symmetryVertical = 0;
    int symmetryOrigin = 0;
    int symmetryShowCentre = 0;
    int symmetryCopy = 0;
    double symmetryCentre[3] = {0.0, 0.0, 0.0};
    double symmetryAxis[3] = {0.0, 0.0, 0.0};
    // Rotation: angle (degrees), show the centre or axis, circular
    // translation, duplication, number of duplications, centre and axis.
    double rotationAngle = 0.0;
    int rotationShowCentre = 0;
    int rotationCircular = 0;
    int rotationCopy = 0;
    int rotationCopies = 1;
    double rotationCentre[3] = {0.0, 0.0, 0.0};
    double rotationAxis[3] = {0.0, 0.0, 1.0};
    // Alignment of the last use (-1 none).
    int alignHorizontal = -1;
    int alignVertical = -1;
    // Follow object: duplication, method (1 one guide, 2 between two guides)
    // and the guides picked so far (-1 none) with their directions.
    int followCopy = 0;
    int followMethod = 1;
    int followGuide1 = -1;
    int followDirection1 = 1;
    int followGuide2 = -1;
    int followDirection2 = 1;
    int currentMachiningIndex = -1;
};

// The output of one fillet or chamfer computation: the first and second
// point lists (x, y, z; empty when absent) and the fillet arc, owned until
// the document takes it.
struct FilletResult {
    std::vector<double> first;
    std::vector<double> second;
    std::unique_ptr<CEntite> arc;
};

// What the fillet, chamfer and incision commands keep between uses.
struct CurveEditingMemory {
    double filletRadius = 1.0;
    double chamferSide = 1.0;
    // First polyline and its vertex, second polyline and its vertex (-1 none).
    int filletPicks[4] = {-1, -1, -1, -1};
    FilletResult fillet;
    // 0 cut all, 1 cut the selected entities, 2 cut the unselected ones.
    int incisionMode = 0;
};

// What the surface tools keep between uses: the sweep angle of the
// revolution (degrees) and the profiles of the extrusion along a guide (the
// polylines, curves and arcs selected when the tool started).
struct SurfaceBuildMemory {
    double revolutionAngle = 180.0;
    std::vector<int> guideProfiles;
};

// One chain of welded control polygons: count x, y, z points.
struct CurveChain {
    int count = 0;
    std::vector<double> points;
};

// What a machining wizard step returns: -1 cancelled (the record untouched),
// 0 go on, 1 go back, other values as the step says.
using WizardStepResult = int;

class CCaoDoc {
public:
    static constexpr int kUndoLevels = 5;
    static constexpr int kFirstCapacity = 100;
    // The framework's idle prompt.
    static constexpr int kIdlePrompt = 57345;
    // Message refusing a hatching whose lines would be too many to draw.
    static constexpr int kMsgHatchingTooDense = 30150;
    static constexpr int kMsgClipboardUnreadable = 30151;
    static constexpr int kMsgSelectEntities = 30097;
    static constexpr int kMsgInvalidSelection = 30098;
    // The path the import commands give a document without a file.
    static constexpr const char* kEmptyPath = "C:\\Empty.empty";

    // Reads the drawing defaults from the editor's settings.
    CCaoDoc();
    // Frees the working buffers, disables the property bar controls, then
    // destroys the members (each undo slot and the store delete what they hold).
    ~CCaoDoc();
    CCaoDoc(const CCaoDoc&) = delete;
    CCaoDoc& operator=(const CCaoDoc&) = delete;

    // ---- Windows around the document (none owned) ----
    // The main frame, message boxes and dialogs every new document starts
    // with (the application has one of each).
    static void SetDefaultMainFrame(IMainFrame* frame);
    static void SetDefaultMessageSink(IMessageSink* sink);
    static void SetDefaultDialogs(IDocDialogs* dialogs);
    static IDocDialogs* GetDefaultDialogs();
    void AddView(IDocView* view);
    void RemoveView(IDocView* view);
    const std::vector<IDocView*>& GetViews() const { return m_views; }
    void SetMainFrame(IMainFrame* frame) { m_frame = frame; }
    IMainFrame* GetMainFrame() const { return m_frame; }
    void SetPropertySheet(IPropertySheet* sheet) { m_sheet = sheet; }
    void SetMessageSink(IMessageSink* sink) { m_messages = sink; }
    void SetDialogs(IDocDialogs* dialogs) { m_dialogs = dialogs; }
    IDocDialogs* GetDialogs() const { return m_dialogs; }
    void SetProgressWindow(IProgressWindow* progress) { m_progress = progress; }
    IProgressWindow* GetProgressWindow() const { return m_progress; }
    // A message box; without a sink the answer is OK, Yes or the default
    // answer of the button set (Yes for Yes/No/Cancel).
    int ShowMessage(int stringId, int buttons, const std::string& text = {});
    // The text of a string id from the string tables.
    static std::string LoadText(int stringId);

    // ---- Framework state ----
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    bool IsModified() const { return m_modified; }
    const std::string& GetPathName() const { return m_pathName; }
    void SetPathName(const std::string& path) { m_pathName = path; }
    const std::string& GetTitle() const { return m_title; }
    void SetTitle(const std::string& title) { m_title = title; }

    // ---- Entity store ----
    CListeEntites& GetEntities() { return m_drawing.entities; }
    const CListeEntites& GetEntities() const { return m_drawing.entities; }
    int GetEntityCount() const { return m_drawing.entities.GetCount(); }
    // The entity at i (null outside the store); deleted entities included.
    CEntite* GetEntity(int i) const;
    // Takes ownership; gives the entity its id, date and category defaults;
    // returns its index, or -1 for a hatching too dense to draw whole
    // (refused after message 30150).
    int AddEntity(std::unique_ptr<CEntite> entity);
    int AddEntity(CEntite* entity);
    // Removes the deleted entities and renumbers every stored index; returns
    // the new count. Called only before a save.
    int CompactEntities();
    // Repairs group and id-list membership and deletes invalid entities; 0.
    int ValidateEntityLinks();
    // 0 for a deleted entity, else its Validate result for the segmentation
    // step (negative = degenerate).
    int ValidateEntity(int index);

    DrawingFile& GetDrawing() { return m_drawing; }
    const DrawingFile& GetDrawing() const { return m_drawing; }
    CProprietesDessin& GetProperties() { return m_drawing.properties; }
    std::vector<std::int32_t>& GetMachiningOrder() { return m_drawing.machiningOrder; }

    // ---- Editing services ----
    // A copy of the entity (same type, data and header) that, put in its
    // place, restores it as it was; null for a null or unknown entity.
    std::unique_ptr<CEntite> CloneEntity(const CEntite* entity) const;
    // The soft delete: leaves its group (a group left empty is deleted too),
    // is marked deleted, the document is modified.
    void DeleteEntity(int index);
    // The entities in selection state 1 and the members of the groups
    // nested in selected groups (what a command works on), by index.
    std::vector<int> SelectedWithNestedMembers() const;
    void AddToGroup(int group, int member);
    void RemoveFromGroup(int group, int member);
    void UpdateGroupExtents(int index);
    void UpdateIdListExtents(int index);
    // Edition > Associer: one group of the selection on the drawing layer
    // (selected groups dissolve into it); enabled in the design module with
    // a selection.
    void OnGroup();
    void OnUpdateGroup(DocCmdUI& ui) const;
    // The arrow keys: in selection mode a translation of the selection, in
    // point editing a move of the marked handles, each one undo step;
    // nothing in the machining module.
    void MoveSelection(double dx, double dy, double dz);
    // Translates the whole drawing in one undo step; 0.
    int TranslateAllEntities(const double v[3]);
    // One trimmed planar surface from the selected closed curves; 0, or -1
    // after message 30099 (another type), 30100 (intersecting) or 30101 (open).
    int BuildBoundedPlane();

    // ---- Editing commands (editor/editing) ----
    // Each use of a command is one undo step; a command that cannot run
    // changes nothing. Workers called by the view after picking return 0, or
    // a negative value with nothing changed.
    // The copy the transformations make: a clone appended unselected,
    // unlocked, without cache, outside any group, with the source's colour,
    // line type, thickness and layer. -1 for a group, an id list, a deleted
    // or unknown entity.
    int DuplicateEntity(const CEntite* entity);
    // Outils > Transformations.
    void OnTranslation();
    void OnScale();
    void OnSymmetry();
    void OnRotation();
    void OnAlignment();
    void OnUpdateAlignment(DocCmdUI& ui) const;
    int ApplyTranslation();
    int ApplySymmetry();
    // One matrix on the selection, or on copies of it with the symmetry's
    // duplication flag.
    int TransformSelection(const double matrix[16]);
    int ApplyRotation();
    int ApplyCircularTranslation(const double matrix[16]);
    // Outils > Fonctions > Suivi objet, and its workers (direction +1 or -1).
    void OnFollowObject();
    int FollowCurve(int guideIndex, int direction);
    int FollowBetweenCurves(int guide1, int direction1, int guide2, int direction2);
    // Edition > Souder, and the chaining of control polygons whose ends lie
    // closer than the segmentation step; the number of chains written.
    void OnWeld();
    void OnUpdateWeld(DocCmdUI& ui) const;
    int ChainCurves(int count, const CDiscretisation* inputs, CurveChain* out) const;
    // Edition > Dissocier.
    void OnUngroup();
    void OnUpdateUngroup(DocCmdUI& ui) const;
    // Edition > Effacer (Suppr): only with the keyboard focus in one of the
    // document's views.
    void OnEditClear();
    void OnUpdateEditClear(DocCmdUI& ui) const;
    // Outils > Etiquettes: the layout dialog, the text dialog, then the
    // sheet of framed labels in one undo step.
    void OnLabels();
    int BuildLabelSheet();
    // Outils > Fonctions > Extraire les bords.
    void OnExtractEdges();
    void OnUpdateExtractEdges(DocCmdUI& ui) const;
    // Point editing: the marked vertices of polylines and Bezier curves are
    // deleted, followed by a midpoint, or become the cuts of a split.
    void OnDeletePoint();
    void OnAddPoint();
    void OnSplitObject();
    void OnUpdateDeletePoint(DocCmdUI& ui) const;
    void OnUpdateAddPoint(DocCmdUI& ui) const;
    void OnUpdateSplitObject(DocCmdUI& ui) const;
    // Fillet (variant 171) or chamfer (172) of a polyline corner: computes
    // into m_curveMemory.fillet without touching the drawing; 0 or -1.
    int ComputeVertexFillet(int count, const double* points, int vertex);
    // At one vertex, or between the end segments of two polylines (or both
    // ends of one); 0, or -1 with nothing changed.
    int FilletPolylineVertex(int entity, int vertex);
    int FilletPolylineEnds(int entity1, int end1, int entity2, int end2);
    // Outils > Fonctions > Intersection and Incision, and the cutting pass.
    void OnIntersection();
    void OnIncision();
    void OnUpdateIntersection(DocCmdUI& ui) const;
    void OnUpdateIncision(DocCmdUI& ui) const;
    void CutEntities();
    // Outils > Conversions.
    void OnConvertToCurves();
    void OnConvertToPolylines();
    void OnExplodeText();
    void OnUpdateConvertToCurves(DocCmdUI& ui) const;
    void OnUpdateConvertToPolylines(DocCmdUI& ui) const;
    void OnUpdateExplodeText(DocCmdUI& ui) const;
    // Surfaces from the selected profiles, with what the view collected in
    // m_interaction: about the revolution axis, along the extrusion vector,
    // through the picked loft profiles, along the picked guide curve (after
    // the orientation question). Each adds its Bezier surfaces in one undo
    // step and returns to selection mode; 0, or -1 with nothing added (a
    // loft or guided sweep that cannot be built shows message 30098; a
    // cancelled orientation question shows nothing).
    int BuildRevolutionSurface();
    int BuildExtrudedSurface();
    int BuildLoftedSurface();
    int BuildGuideExtrusion();
    // The construction tools' commands: each asks its dialog (a cancel
    // returns to selection mode and keeps the previous value) and enters its
    // tool; the loft refuses a selection without profiles or with another
    // type (message 30098); the bounded plane is built at once.
    void OnRevolutionSurfaceTool();
    void OnExtrudedSurfaceTool();
    void OnLoftedSurfaceTool();
    void OnBoundedPlaneTool();
    void OnUpdateRevolutionSurfaceTool(DocCmdUI& ui) const;
    void OnUpdateExtrudedSurfaceTool(DocCmdUI& ui) const;
    void OnUpdateLoftedSurfaceTool(DocCmdUI& ui) const;
    void OnUpdateBoundedPlaneTool(DocCmdUI& ui) const;

    // ---- Stock, grid, origin ----
    // Upper corner of the stock box of the drawing properties.
    double GetStockX() const { return m_drawing.properties.stock[1]; }
    double GetStockY() const { return m_drawing.properties.stock[3]; }
    double GetStockZ() const { return m_drawing.properties.stock[5]; }
    // 0, or -1 when the drawing is too big for a stock (nothing changed).
    int ComputeExtentsAndStock();
    void SetStockSize(const double size[3]);
    void OnStockDimensions();
    void EditStockInSheet();
    void EditStockAndMaterial();
    void SetOrigin(const double xy[2]);
    void OnOriginTool();
    void OnResetOrigin();
    void OnToggleGrid();
    void OnUpdateToggleGrid(DocCmdUI& ui) const;
    double GetGridStep() const { return m_drawing.gridStep; }
    void SetGridStep(double step) { m_drawing.gridStep = step; }
    std::string GetMaterialName() const { return m_drawing.GetMaterialName(); }
    void SetMaterialName(const std::string& name) { m_drawing.SetMaterialName(name); }

    // ---- Layers ----
    int GetLayerCount() const { return static_cast<int>(m_drawing.properties.layers.size()); }
    std::string GetLayerName(int layer) const;
    bool IsLayerVisible(int layer) const;
    void SetLayerVisible(int layer, bool visible);
    void ClearNeededLayers();
    void MarkNeededLayer(int layer);
    // 0 go on, -1 the user cancelled.
    int EnsureLayersVisible();
    void OnLayers();
    void ApplySegmentationSetting();

    // ---- Modules and 2D/3D ----
    void OnModuleFao();
    void OnModuleCao();
    void OnUpdateModuleFao(DocCmdUI& ui) const;
    void OnUpdateModuleCao(DocCmdUI& ui) const;
    void OnToggle3D();
    void OnUpdateToggle3D(DocCmdUI& ui) const;
    void OnDebug() {}
    void OnUpdateDebug(DocCmdUI& ui) const { ui.enabled = false; }

    // ---- View notifications ----
    void UpdateViews();
    void UpdateHighlightInViews();
    void UpdateEntityInViews(int index);
    void OnRefresh();

    // ---- Property sheet (from and to the selection) ----
    void RebuildPropertySheet();
    int ApplyPropertySheet();
    IPropertySheet* GetPropertySheet() const { return m_sheet; }
    // Command 32818; enabled while the interaction mode is below 10.
    void OnProperties() { ApplyPropertySheet(); }
    void OnUpdateProperties(DocCmdUI& ui) const { ui.enabled = m_interaction.mode < 10; }

    // ---- Machining services the document keeps ----
    // Names of the materials of the material store; below 1 when none. The
    // machining code installs the reader.
    int ReadMaterialStore(std::vector<std::string>& names);
    std::function<int(std::vector<std::string>&)> materialStoreReader;
    // -1 when a toolpath (all, or those of the machining order on visible
    // layers) names another material than the document's; else 0.
    int CheckToolpathMaterials(bool all);
    // Keeps the machining order consistent with the entities.
    void AutoMachineLinkedLayers();
    // The whole upkeep of the machinings (order, stale toolpaths, linked
    // layers), installed by the machining module; ValidateEntityLinks runs it
    // after an open and on activation, and only cleans the order before a
    // drawing is stored.
    std::function<void(CCaoDoc&)> linkedLayerMachining;
    bool m_validatingForStore = false;

    // ---- Machining wizard steps ----
    // Each runs its step dialog in the given step mode (0 create or define,
    // 1 edit, 2 the definition wizard's tool steps) on the current record.
    WizardStepResult StepToolChoice(int toolFilter, int mode);
    WizardStepResult StepToolpath2D(int mode);
    WizardStepResult StepCuttingParameters2D(int mode);
    WizardStepResult StepMachiningType();
    WizardStepResult StepRoughingStrategy(int mode);
    WizardStepResult StepRoughingAdvanced(int mode);
    WizardStepResult StepFinishingStrategy(int mode);
    WizardStepResult StepFinishingAdvanced(int mode);
    WizardStepResult StepComplementaryChoice(int mode);
    WizardStepResult StepComplementary(int mode);
    WizardStepResult StepCuttingParameters3D(int mode);

    // ---- Machining wizard: commands and state machines ----
    // Defined with the wizard in editor/machining. "Créer un nouvel usinage"
    // works on the selected drawing entities; the modify commands on one
    // selected toolpath (all of the selected ones for "tout voir").
    void OnNewMachining();
    void OnUpdateNewMachining(DocCmdUI& ui) const;
    void OnModifyMachiningAll();
    void OnViewRoughingTool();
    void OnViewFinishingTool();
    void OnViewRoughingParameters();
    void OnViewFinishingParameters();
    void OnViewComplementaryParameters();
    void OnViewCuttingParameters();
    void OnUpdateModifyMachining(int commandId, DocCmdUI& ui) const;
    // The edit machine from a start step; the new toolpath's index or -1.
    int MachiningEditWizard(int startStep);
    // The definition machine (nothing computed); 0 at the end, -1 cancelled.
    int MachiningDefinitionWizard();
    // Runs the wizard on each selected toolpath of one family; 0, or -1 when
    // nothing could be gathered.
    int ModifySelectedMachinings(int startStep);
    // The selected toolpaths by family; false for none or mixed families
    // (message 227). Fills the current record and its same-value flags.
    bool GatherSelectedMachinings(std::vector<int>& threeD, std::vector<int>& contour,
                                  std::vector<int>& drilling);

    // ---- Interaction modes, selection and snapping ----
    void SetInteractionMode(int mode);
    int EnterSelectionMode();
    void ShowModePrompt();
    int SelectEntity(int index, bool applyFilter);
    void DeselectAll();
    void ClearPointEditMarks();
    void ComputeSelectionExtents();
    bool PassesSelectionFilter(int index);
    bool AnySelectable();
    void ResetToolInput();
    void OnRemoveLastPoint();
    void OnSelectAll();
    void OnUpdateSelectAll(DocCmdUI& ui) const;
    void OnLockSelection();
    void OnUnlockAll();
    void OnMagneticGrid();
    void OnUpdateMagneticGrid(DocCmdUI& ui) const;
    void OnMagneticObjects();
    void OnUpdateMagneticObjects(DocCmdUI& ui) const;
    void OnSelectDrawings();
    void OnUpdateSelectDrawings(DocCmdUI& ui) const;
    void OnSelectMachinings();
    void OnUpdateSelectMachinings(DocCmdUI& ui) const;
    void OnFilterReplace();
    void OnUpdateFilterReplace(DocCmdUI& ui) const;
    void OnFilterAdd();
    void OnUpdateFilterAdd(DocCmdUI& ui) const;
    void OnFilterRemove();
    void OnUpdateFilterRemove(DocCmdUI& ui) const;
    void OnDeselectAllCommand();
    void OnUpdateDeselectAll(DocCmdUI& ui) const;
    void OnPointEdit();
    void OnUpdatePointEdit(DocCmdUI& ui) const;
    // Keypad decimal point and "." : point editing in the design module only.
    void OnPointEditKey();
    void OnZoomWindow();
    void OnUpdateZoomWindow(DocCmdUI& ui) const;
    void OnPointTool();
    void OnUpdatePointTool(DocCmdUI& ui) const;
    void OnPolylineTool();
    void OnUpdatePolylineTool(DocCmdUI& ui) const;
    void OnCurveTool();
    void OnUpdateCurveTool(DocCmdUI& ui) const;

    // ---- Drawing tool bar and its flyouts ----
    // A main button sets its tool's mode and opens its flyout; a flyout
    // button sets the variant (asking its parameter where it has one). The
    // view then takes the clicks. Automatic hatching works at once.
    void OnCircleTool();
    void OnUpdateCircleTool(DocCmdUI& ui) const;
    void OnShapeTool();
    void OnUpdateShapeTool(DocCmdUI& ui) const;
    void OnTextTool();
    void OnUpdateTextTool(DocCmdUI& ui) const;
    void OnFilletTool();
    void OnUpdateFilletTool(DocCmdUI& ui) const;
    void OnHatchTool();
    void OnUpdateHatchTool(DocCmdUI& ui) const;
    void OnDimensionTool();
    void OnUpdateDimensionTool(DocCmdUI& ui) const;
    void OnCircleCentreRadius();
    void OnUpdateCircleCentreRadius(DocCmdUI& ui) const;
    void OnCircleThreePoints();
    void OnUpdateCircleThreePoints(DocCmdUI& ui) const;
    void OnArc();
    void OnUpdateArc(DocCmdUI& ui) const;
    void OnRectangle();
    void OnUpdateRectangle(DocCmdUI& ui) const;
    void OnPolygon();
    void OnUpdatePolygon(DocCmdUI& ui) const;
    void OnSpiral();
    void OnUpdateSpiral(DocCmdUI& ui) const;
    void OnFillet();
    void OnUpdateFillet(DocCmdUI& ui) const;
    void OnChamfer();
    void OnUpdateChamfer(DocCmdUI& ui) const;
    void OnManualHatch();
    void OnUpdateManualHatch(DocCmdUI& ui) const;
    void OnAutoHatch();
    void OnUpdateAutoHatch(DocCmdUI& ui) const;
    void OnHorizontalDimension();
    void OnUpdateHorizontalDimension(DocCmdUI& ui) const;
    void OnVerticalDimension();
    void OnUpdateVerticalDimension(DocCmdUI& ui) const;
    void OnAlignedDimension();
    void OnUpdateAlignedDimension(DocCmdUI& ui) const;
    void OnRadiusDimension();
    void OnUpdateRadiusDimension(DocCmdUI& ui) const;
    void OnAngleDimension();
    void OnUpdateAngleDimension(DocCmdUI& ui) const;
    // The surface tool: needs a selection, then opens the flyout whose
    // buttons are the construction tools' surface commands.
    void OnSurfaceTool();
    void OnUpdateSurfaceTool(DocCmdUI& ui) const;

    // ---- Property bar and text bar ----
    // Shows the selection's value in one control (an id of PropertyBarId),
    // unless the user is editing it.
    void OnUpdatePropertyBar(int id, IPropertyBar& bar) const;
    // Every control.
    void ShowPropertyBar(IPropertyBar& bar) const;
    // An edit confirmed (Enter or leaving it): its text applies to the
    // selection in one undo step when it reads as a new value. False when
    // nothing changed (the bar shows the value again).
    bool ApplyPropertyBarEdit(int id, const std::string& text);
    // An item picked in a combo box (its index and text).
    bool ApplyPropertyBarItem(int id, int item, const std::string& itemText);
    // The bold or italic button's new state.
    bool ApplyPropertyBarButton(int id, int state);

    // ---- Pasting a clipboard metafile ----
    // Command 57637 (Ctrl+V, Shift+Insert): the metafile on the clipboard
    // becomes one selected group, one undo step. Design module only.
    void PasteMetafile();
    void OnUpdatePasteMetafile(DocCmdUI& ui) const;
    // Pastes the bytes of a metafile; false (nothing added, no undo step,
    // the user told) when they hold no readable drawing.
    bool PasteMetafileBytes(const std::vector<unsigned char>& bytes);
    void SetClipboard(IClipboard* clipboard) { m_clipboard = clipboard; }
    void OnEscape();
    // The snap commands, by command id.
    void OnSnapCommand(int commandId);
    void OnUpdateSnapCommand(int commandId, DocCmdUI& ui) const;

    // ---- Undo and redo ----
    int BeginUndoStep();
    // 1 when the current step already holds a copy of the entity, else 0
    // after keeping one.
    int KeepUndoCopy(int index);
    void OnEditUndo();
    void OnEditRedo();
    void OnUpdateEditUndo(DocCmdUI& ui) const;
    void OnUpdateEditRedo(DocCmdUI& ui) const;
    // Keeps the current stock size in the open undo step (first call only),
    // so that undoing the step puts that stock back.
    void KeepUndoStock();
    // Frees every slot in use and empties both stacks (every write does it).
    void ClearUndoHistory();
    // Gives every undo slot the capacity, keeping its entries (the store grew
    // or was loaded).
    void ResizeUndoSlots(int capacity);

    // ---- File commands ----
    // Writes or reads a whole drawing file.
    int Serialize(platform::Archive& ar);
    bool OnNewDocument();
    bool OnOpenDocument(const std::string& path);
    void OnFileSave();
    void OnFileSaveAs();
    // 0 saved, -1 not saved; an empty path asks for a file.
    int SaveByModule(const std::string& path);
    int SaveWithExport(const std::string& path);
    int SaveNative(const std::string& path);
    // The framework's save-document step: writes the file at path and makes
    // it the document's; 0 or -1. A failed write changes nothing in memory.
    int SaveDocumentTo(const std::string& path);
    // Called after every native save with the file's path (the framework's
    // document follows the path and adds it to the recent files).
    std::function<void(const std::string&)> savedHandler;
    // True lets the document close.
    bool SaveModified();
    int ChangePathExtension(const std::string& path, const std::string& extension);

    // ---- State (read and written by the commands and the pages) ----
    // Selection bookkeeping.
    int m_selectedCount = 0;
    int m_lockedCount = 0;
    int m_deletedCount = 0;
    double m_selectionExtents[6] = {0, 0, 0, 0, 0, 0};  // xmin, xmax, ymin, ymax, zmin, zmax
    std::vector<std::uint8_t> m_neededLayers;

    // Drawing parameters.
    double m_stockMargins[6] = {10.0, 10.0, 10.0, 10.0, 10.0, 1.0};  // lower X Y Z, upper X Y Z
    double m_origin[3] = {0.0, 0.0, 0.0};
    int m_gridShown = 1;
    int m_magneticGrid = 1;
    int m_magneticObjects = 1;
    double m_segmentationStep = 0.0025;
    DrawingDefaults m_drawingDefaults;
    TextDefaults m_textDefaults;
    HatchDefaults m_hatchDefaults;
    DimensionDefaults m_dimensionDefaults;
    SurfaceDefaults m_surfaceDefaults;
    ToolpathDefaults m_toolpathDefaults;

    // Interaction.
    int m_3D = 1;
    InteractionState m_interaction;

    // Property sheet.
    SelectionCommonValues m_common;
    int m_anchor = 6;

    // Undo ring: five snapshot slots (count -1 = free) and two stacks of
    // slot pointers, entry 0 the most recent.
    std::array<CListeEntites, kUndoLevels> m_undoSlots;
    std::array<CListeEntites*, kUndoLevels> m_undoStack{};
    std::array<CListeEntites*, kUndoLevels> m_redoStack{};
    // Stock size kept by a step, by slot (KeepUndoStock).
    std::array<bool, kUndoLevels> m_undoHasStock{};
    std::array<std::array<double, 3>, kUndoLevels> m_undoStock{};

    // Machining: the current record that the wizard edits and the
    // computations read, its same-value flags, the toolpath added last (-1
    // none) and the busy flag raised while a computation runs.
    MachiningRecord m_machining;
    MachiningFieldFlags m_machiningFlags{};
    int m_lastToolpath = -1;
    int m_busy = 0;

    // Other members.
    CParamEtiquettes m_labels;
    int m_viewRedrawSuspended = 0;
    EditingMemory m_memory;
    CurveEditingMemory m_curveMemory;
    SurfaceBuildMemory m_surfaceMemory;

private:
    // Drawing layer name for the frame's current attributes.
    void TellCurrentAttributes();
    void ApplyCategoryDefaults(CEntite& entity);
    // Makes room for one more entity (capacity 100, then doubling), growing
    // the undo slots with the store.
    void GrowStore();
    // Transforms every live entity inside one undo step (a copy of each kept
    // before its change) and brings the group and id-list boxes along.
    void TransformAllInOneStep(const double m[16]);
    // Validates, compacts and writes the drawing into the archive, leaving
    // the undo history and the views alone.
    int StoreDrawing(platform::Archive& ar);
    // Writes the drawing and hands the bytes to commit. Only when commit
    // succeeds does the compaction stay and the undo history go; otherwise
    // the document is put back exactly as it was. 0 or -1.
    int WriteDrawingAndCommit(const std::function<bool(const std::vector<std::uint8_t>&)>& commit);

    DrawingFile m_drawing;
    std::vector<IDocView*> m_views;
    IMainFrame* m_frame = nullptr;
    IPropertySheet* m_sheet = nullptr;
    IMessageSink* m_messages = nullptr;
    IDocDialogs* m_dialogs = nullptr;
    IProgressWindow* m_progress = nullptr;
    IClipboard* m_clipboard = nullptr;
    bool m_modified = false;
    std::string m_pathName;
    std::string m_title;
};
