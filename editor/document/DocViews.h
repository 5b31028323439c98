#pragma once
// What the document calls of the windows around it: its views, the main
// frame, the property sheet, message boxes and the modal dialogs its commands
// open. The editor's windows implement these; tests use recording stand-ins.
// Nothing here knows a widget, so the document runs without a screen.
#include <string>
#include <vector>

class CCaoDoc;
class CEntite;

// A view of the document.
class IDocView {
public:
    virtual ~IDocView() = default;
    // Rebuilds the display list of one entity (the members of a group too).
    virtual void RebuildEntityList(int index) = 0;
    // Rebuilds the lists of every entity and empties those beyond the count.
    virtual void RebuildAllEntityLists() = 0;
    // Rebuilds the list of highlighted and preview entities.
    virtual void BuildHighlightList() = 0;
    // Rebuilds the stock outline, projects again and redraws.
    virtual void UpdateSheetOutline() = 0;
    // Rebuilds the grid and, in 2D views with the grid shown, redraws.
    virtual void UpdateGrid() = 0;
    // Rebuilds the stock wireframe and the selection-grip lists.
    virtual void BuildStockAndGripLists() = 0;
    // The document's update of all views: redraw.
    virtual void Redraw() = 0;
    // True while the keyboard focus is in this view (a key typed elsewhere,
    // in a bar's edit for instance, is not meant for the drawing).
    virtual bool HasKeyboardFocus() const { return false; }
    // Shows the drawing in perspective without shading (a construction shown
    // in space before it is built), or from the top again; nothing where the
    // view cannot.
    virtual void ShowUnshadedPerspective() {}
    virtual void ShowTopView() {}
};

// The six flyouts of the drawing tool bar, each opened by its main button.
enum ToolFlyout : int {
    kFlyoutCircle = 0,
    kFlyoutShape = 1,
    kFlyoutFillet = 2,
    kFlyoutHatch = 3,
    kFlyoutDimension = 4,
    kFlyoutSurface = 5,
};

// The main frame: prompt line, status panes, property and text toolbars.
class IMainFrame {
public:
    virtual ~IMainFrame() = default;
    // Shows a string of the string table in the prompt line; 57345 is idle.
    virtual void ShowPrompt(int stringId) = 0;
    virtual void SetInteractionMode(int mode) = 0;
    virtual void SetSelectionInfo(int count, double width, double height) = 0;
    virtual void SetCurrentAttributes(int colour, double thickness, int lineType,
                                      const std::string& layerName) = 0;
    // The filtered-selection criteria; true while no filter has been set.
    virtual bool PassesSelectionFilter(const CEntite& entity) = 0;
    // Selects again the menu of the active child window (module commands).
    virtual void RefreshMenu() = 0;
    // Shows or hides the text toolbar.
    virtual void ShowTextToolBar(bool show) = 0;
    // The document is going away: its controls of the property bar are disabled.
    virtual void DisablePropertyBarControls() = 0;
    // Shows a flyout beside its button of the drawing tool bar, or hides it.
    virtual void ShowToolFlyout(int flyout) { (void)flyout; }
    virtual void HideToolFlyout(int flyout) { (void)flyout; }
};

// Update ids of the property bar's controls and of the text bar's edit.
enum PropertyBarId : int {
    kBarX = 103,
    kBarY = 169,
    kBarZ = 171,
    kBarDX = 173,
    kBarDY = 175,
    kBarDZ = 177,
    kBarColour = 178,
    kBarLineType = 179,
    kBarThickness = 182,
    kBarLayer = 183,
    kBarFont = 184,
    kBarSize = 185,
    kBarBold = 186,
    kBarItalic = 189,
    kBarText = 190,
};

// The property bar and the text bar as the document fills them.
class IPropertyBar {
public:
    virtual ~IPropertyBar() = default;
    // True while the control is being edited: its value is not shown again.
    virtual bool HasFocus(int id) const = 0;
    virtual void SetEdit(int id, const std::string& text, bool enabled) = 0;
    // Selects an item of a combo box (-1 none).
    virtual void SetComboItem(int id, int item, bool enabled) = 0;
    // The first font item whose text begins with the name, ignoring case,
    // searched from the second item round to the first; -1 none.
    virtual int FindFontItem(const std::string& name) const = 0;
    // 0 off, 1 on, 2 indeterminate.
    virtual void SetButton(int id, int state, bool enabled) = 0;
};

// The system clipboard, by MIME type.
class IClipboard {
public:
    virtual ~IClipboard() = default;
    virtual bool HasData(const std::string& mimeType) const = 0;
    // The bytes offered under the type; empty when there are none.
    virtual std::vector<unsigned char> Data(const std::string& mimeType) const = 0;
};

// The document's property sheet, filled from and applied to the selection.
class IPropertySheet {
public:
    virtual ~IPropertySheet() = default;
    // Refreshes the pages and the selection summary from the selection.
    virtual void RebuildFromSelection(CCaoDoc& doc) = 0;
    // Shows the sheet and applies it to the selection; negative when cancelled.
    virtual int ApplyToSelection(CCaoDoc& doc) = 0;
};

// Button sets and answers of message boxes (values of the framework).
enum MessageButtons : int {
    kMbOk = 0,
    kMbOkCancel = 1,
    kMbYesNoCancel = 3,
    kMbYesNo = 4,
};
enum MessageAnswer : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdYes = 6,
    kIdNo = 7,
};

// Message boxes. `text` is the message as shown (the string of `stringId`,
// formatted when the message takes an argument).
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual int ShowMessage(int stringId, int buttons, const std::string& text) = 0;
};

// Values of the stock page (design module) and the stock dialog (machining module).
struct StockEditValues {
    double stock[3] = {0.0, 0.0, 0.0};
    double gridStep = 10.0;
    int gridShown = 1;
    std::vector<std::string> materials;  // empty in the design module
    std::string material;
    CCaoDoc* document = nullptr;          // the drawing the stock belongs to
};

// The font dialog's values: face name, whole size in mm, bold and italic (0 or 1).
struct FontChoice {
    std::string face;
    int size = 0;
    int bold = 0;
    int italic = 0;
};

// Answers of a save-file dialog.
struct SaveFileRequest {
    std::string initialFolder;
    std::string proposedName;          // the file name offered, without a folder
    std::vector<std::string> filters;  // "description|pattern" entries, in order
    std::string defaultExtension;
    std::string chosenPath;            // out
    int chosenFilter = 1;              // out, numbered from 1
};

// The document's progress window with its Stop button, shown while the user
// interface waits for long work (an export converter).
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Makes the window with Stop not pressed; a window with a gauge may stay
    // hidden until its first position.
    virtual void Create(const std::string& text) = 0;
    // Handles the pending events of the user interface (Stop among them).
    virtual void PumpMessages() = 0;
    virtual bool StopPressed() const = 0;
    // Stop, once the pending events are handled: every loop of long work asks this between
    // its steps, so that a press made meanwhile is seen and the window stays live.
    bool StopPressedAfterPumping()
    {
        PumpMessages();
        return StopPressed();
    }
    virtual void Destroy() = 0;
    // Moves the filled part to a percentage of the window (long computations
    // that know how far they are); windows without a gauge ignore it.
    virtual int SetPos(int position)
    {
        (void)position;
        return 0;
    }
};

// The values of the numeric entry sheet, as shown: absolute X, Y, Z (from
// the coordinate origin), relative dX, dY, dZ, polar angle (degrees) and
// distance; -1000000 or less is an empty field.
struct NumericEntryValues {
    double values[8] = {-1000000.0, -1000000.0, -1000000.0, -1000000.0,
                        -1000000.0, -1000000.0, -1000000.0, -1000000.0};
    bool is3D = true;
};

// The modal dialogs the document's commands open. Each returns true on OK.
class IDocDialogs {
public:
    virtual ~IDocDialogs() = default;
    // The layer dialog: may change the visibility of the drawing's layers.
    virtual bool EditLayers(CCaoDoc& doc) = 0;
    // The sheet with the general page alone, titled "Dimension du Brut".
    virtual bool EditStockInSheet(StockEditValues& values) = 0;
    // The stock dialog of the machining module.
    virtual bool EditStockAndMaterial(StockEditValues& values) = 0;
    // The angle dialog (-360 to 360 degrees).
    virtual bool AskAngle(double& degrees) = 0;
    // A save dialog that asks before overwriting.
    virtual bool AskSaveFile(SaveFileRequest& request) = 0;
    // The font dialog; false (nothing changed) where none is provided.
    virtual bool ChooseFont(FontChoice& font)
    {
        (void)font;
        return false;
    }
    // The text tool's dialog: one line of at most 79 characters, shown with
    // `text` and returning the typed text in it.
    virtual bool AskText(std::string& text)
    {
        (void)text;
        return false;
    }
    // The one-value dialogs of the construction tools (fillet radius, chamfer
    // side, revolution angle in degrees, extrusion method 0 linear or 1 along
    // a guide curve), shown with the kept value and returning the typed one in
    // it; false (nothing changed) where none is provided.
    virtual bool AskFilletRadius(double& radius)
    {
        (void)radius;
        return false;
    }
    virtual bool AskChamferSide(double& side)
    {
        (void)side;
        return false;
    }
    virtual bool AskRevolutionAngle(double& degrees)
    {
        (void)degrees;
        return false;
    }
    virtual bool AskExtrusionMethod(int& method)
    {
        (void)method;
        return false;
    }
    // The numeric entry sheet "Saisie numérique" opened on `page` (0 absolute,
    // 1 relative, 2 polar); the values are read and written in place.
    virtual bool AskNumericEntry(NumericEntryValues& values, int page)
    {
        (void)values;
        (void)page;
        return false;
    }
    // The drawing tools' parameter dialogs, opened with the kept value; false
    // (cancelled) where none is provided.
    virtual bool AskPolygonSides(int& sides)
    {
        (void)sides;
        return false;
    }
    virtual bool AskSpiralTurns(int& turns)
    {
        (void)turns;
        return false;
    }
};
