/*
 * Records each folder-picker call and its caption, runs the optional hook, then returns the
 * scripted folder.
 */
#include "scripted_prompter.h"

namespace tevarro::testing {

QString ScriptedPrompter::RunFolderPicker(FolderPicker& picker)
{
    ++folderPickers;
    pickerCaption = picker.Caption();
    if (duringDialog)
        duringDialog();
    return folder;
}

}  // namespace tevarro::testing
