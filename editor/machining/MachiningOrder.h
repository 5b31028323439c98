#pragma once
// The machining order (the order in which the machining file runs the
// toolpaths), the machining report that lets the user reorder it, the
// machinings linked to the CAD layers, and the output commands that write
// the machining file and start the machine-control program on it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/machining/MachiningRecord.h"

class CCaoDoc;

// ---- Order ----
void AppendToMachiningOrder(CCaoDoc& doc, int index);
// The first occurrence; nothing when absent.
void RemoveFromMachiningOrder(CCaoDoc& doc, int index);
void ReplaceInMachiningOrder(CCaoDoc& doc, int oldIndex, int newIndex);
// The ordered toolpaths on a visible layer, in order.
std::vector<int> ReportableMachinings(CCaoDoc& doc);

// "Optimiser": 3D before 2D, roughing before finishing, by tool, then the
// 2D machinings of one tool by nearest start from (0, stock Y).
void OptimiseMachiningOrder(CCaoDoc& doc, std::vector<int>& list);

// ---- Report ----
// One line of the report text and the style of its label.
enum class ReportStyle { None, Title, Label, SubLabel, Emphasis, TabsOnly };
struct ReportLine {
    std::string text;  // with its line end, when it has one
    ReportStyle style = ReportStyle::None;
};
// The report of one toolpath (-1: the document's material only).
std::vector<ReportLine> BuildMachiningReport(CCaoDoc& doc, int index);
std::string JoinReport(const std::vector<ReportLine>& lines);
// "\tTemps estimé :\t...\n" for t seconds.
std::string EstimatedTimeText(double seconds);
// The styled label of a line: [start, end) of its text; empty for lines
// that keep the default format.
void ReportLabelSpan(const ReportLine& line, std::size_t& start, std::size_t& end);
// The report as RTF (our own writer: colours, bold, underline, tab stops).
std::string ReportToRtf(const std::vector<ReportLine>& lines);

// The dialog that shows the list: true on OK with the final order in list.
// The application installs its window; tests install a script.
using MachiningReportDialog = std::function<bool(CCaoDoc&, std::vector<int>& list)>;
void SetMachiningReportDialog(MachiningReportDialog dialog);
// Brings the order up to date (linked layers), shows the dialog when a
// toolpath can be reported and applies the new order; 0 on OK, else -1.
int ShowMachiningReport(CCaoDoc& doc);
// Writes the report of the toolpath (or of the material, -1) to
// "mrdl_cr.rtf" in the machining work folder (the "Temp" setting, else the
// user's own folder) and opens it on the desktop; false with a message when
// it cannot be written.
bool SaveMachiningReport(CCaoDoc& doc, int index);

// ---- Layer links ----
inline constexpr int kLinkLayers = 20;
inline constexpr std::size_t kLinkTableSize = 12024;
struct UpcLinkTable {
    std::array<std::uint8_t, 4> head{};
    std::array<std::uint8_t, kLinkLayers> linked{};
    std::array<MachiningRecord, kLinkLayers> records{};
};
bool IsValidLinkPath(const std::string& path);
// The table of the linked file named in the settings; messages 156 (and the
// file error) for a missing or short file. all-zero table then.
UpcLinkTable ReadLinkTable(CCaoDoc& doc, std::string* path = nullptr);
bool DecodeLinkTable(const std::vector<std::uint8_t>& bytes, UpcLinkTable& table);
std::vector<std::uint8_t> EncodeLinkTable(const UpcLinkTable& table);
// false with a message when the file cannot be written.
bool WriteLinkTable(CCaoDoc& doc, const std::string& path, const UpcLinkTable& table);

// Entry points of the machining wizard, installed by it; -1 until then.
struct MachiningWizardEntries {
    std::function<int(CCaoDoc&)> definitionWizard;
    std::function<int(CCaoDoc&, int startStep)> editWizard;
    std::function<int(CCaoDoc&, int startStep)> modifySelected;
};
MachiningWizardEntries& GetMachiningWizardEntries();
int MachiningDefinitionWizard(CCaoDoc& doc);
int MachiningEditWizard(CCaoDoc& doc, int startStep);
int ModifySelectedMachinings(CCaoDoc& doc, int startStep);

// Cleans and completes the order; in the machining module recomputes the
// toolpaths whose geometry changed after them and, with the links active,
// machines the linked layers' entities that no toolpath machines yet.
void AutoMachineLinkedLayers(CCaoDoc& doc);

// ---- Output ----
// Machining folder ("Path" / "UsinageDir"; empty: the folder a machining file
// was saved in last, else the drawing's own folder, else the user's documents)
// and the machine-control program ("USINAGE" / "Programme").
std::string MachiningFolder(const CCaoDoc& doc);
std::string MachineControlProgram();
bool MachineControlAvailable();
bool HasReportableMachining(CCaoDoc& doc);
// Simulation (switch "/S") or execution ("/U"): the report, FAOTEMP.PCB,
// then the program started on it; 0 when started, -1 otherwise.
int RunMachineControl(CCaoDoc& doc, bool simulate);
// The report, then the save dialog and the machining file; 0 when written.
int GenerateMachiningFile(CCaoDoc& doc);
