#pragma once
// The system's colour chooser and folder chooser, each answered by the active test script
// when there is one (Script::OnColorDialog, Script::OnFolderDialog).
#include <cstdint>
#include <string>

namespace ui {

// Colour chooser. Colours are Windows colour values: red in the low byte, then green, blue.
class ColorDialog {
public:
    explicit ColorDialog(std::uint32_t initial = 0) : color_(initial), initial_(initial) {}
    int DoModal();                                // IDOK or IDCANCEL
    std::uint32_t GetColor() const { return color_; }
    std::uint32_t GetInitialColor() const { return initial_; }

private:
    std::uint32_t color_;
    std::uint32_t initial_;
};

// Folder chooser: file-system folders only.
class FolderDialog {
public:
    FolderDialog(std::string title, std::string initialFolder)
        : title_(std::move(title)), initial_(std::move(initialFolder)) {}
    int DoModal();                                // IDOK or IDCANCEL
    // The chosen folder as the system gives it (no separator added).
    const std::string& GetPath() const { return path_; }
    const std::string& GetTitle() const { return title_; }
    const std::string& GetInitialFolder() const { return initial_; }

private:
    std::string title_, initial_, path_;
};

}  // namespace ui
