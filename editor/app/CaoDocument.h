#pragma once
// The framework's document around a CCaoDoc: file open and save go to the
// drawing document, and its commands are bound by id with their update
// handlers.
#include "editor/document/CaoDoc.h"
#include "editor/document/pages/SelectionSheet.h"
#include "editor/machining/DlgProgression.h"
#include "platform/ui/Document.h"

#include <memory>

namespace velmar {

class CDocFileDialogs;

class CCaoDocument : public ui::Document {
public:
    CCaoDocument();
    ~CCaoDocument() override;

    CCaoDoc& Doc() { return m_doc; }
    const CCaoDoc& Doc() const { return m_doc; }

    bool OnNewDocument() override;
    bool OnOpenDocument(const std::string& path) override;
    bool OnSaveDocument(const std::string& path) override;
    // The close question, Save and Save As are the drawing's own file
    // commands (module rule, export converters, read-only rule).
    bool SaveModified() override;
    void SetPathName(const std::string& path, bool addToMRU = true) override;
    // The drawing's own title follows the window's ("Sans nom" for a new drawing): the machining
    // file offered for it is named after it.
    void SetTitle(const std::string& title) override;
    // Gives the drawing a new extension without entering the recent files,
    // and marks it modified.
    int ChangePathExtension(const std::string& extension);
    // A drawing taken to the machining module becomes a machining document
    // and asks its stock and material, once: its window's activation may
    // have done it already.
    void AskStockForMachining();

private:
    void BindCommands();
    void BindMachiningOutput();
    // The drawing is modified when either flag says so.
    void MergeModifiedFlags();
    // The sheet outlives the drawing it shows.
    CDocPropertySheet m_sheet;
    CCaoDoc m_doc;
    std::unique_ptr<CDocPageDialogs> m_pageDialogs;
    std::unique_ptr<CDocFileDialogs> m_fileDialogs;
    std::unique_ptr<CDlgProgression> m_progress;
};

}  // namespace velmar
