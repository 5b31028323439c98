#pragma once
// Export converters: outside programs registered in the editor's settings
// under "Export\<name>" that turn a drawing file into another format, and the
// small process and temporary-folder helpers the export needs.
#include <string>
#include <vector>

class CaoAppServices;
class IProgressWindow;

struct ExportConverter {
    std::string name;     // the sub-key's name
    std::string filter;   // "description|pattern|"
    std::string program;  // the program as the user named it (POSIX form)
};

// The converters that can be offered: every sub-key of "Export", in the
// settings' order, whose "Filtre" is not empty. The save dialog's entry k
// (from 1; entry 1 is the drawing format) names converter k - 2 of this list,
// so a key without a filter never shifts the others.
std::vector<ExportConverter> ListExportConverters(CaoAppServices& app);

// The save dialog's entries ("description|pattern" each): the drawing
// format's, then one per converter, in the same order as the list.
std::vector<std::string> BuildExportFilterList(const std::string& documentFilter,
                                               const std::vector<ExportConverter>& converters);
// One dialog entry from a stored filter "description|pattern|": the final
// separator is dropped.
std::string FilterEntry(const std::string& filter);

// A new private folder (mode 0700) in the user's temporary folder ($TMPDIR,
// else /tmp); empty when it cannot be made.
std::string MakePrivateTempFolder(const std::string& prefix);
// Removes a folder made by MakePrivateTempFolder and the plain files in it.
void RemovePrivateTempFolder(const std::string& folder);

// Results of RunConverter besides the converter's own exit code.
enum ConverterRun : int {
    kConverterNotStarted = -1,
    kConverterSignalled = -2,
    kConverterStopped = -3,
};
// Starts the converter with the argument vector and waits for it, sleeping
// between polls; while it runs the progress window (when given) is shown and
// pumped, and its Stop ends the converter. The exit code, or a ConverterRun.
int RunConverter(const std::vector<std::string>& argv, IProgressWindow* progress);

// The identity of a file's current contents (absent: exists false), to tell
// whether a program wrote it.
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampFile(const std::string& path);
