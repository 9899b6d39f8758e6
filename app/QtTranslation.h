#pragma once

/// Puts Qt's own texts (standard dialog buttons, the line edits' context menus) into the
/// language of the window's translation table: Qt's built-in English for index 1, Chinese
/// for every other index (as the table, which reads its Chinese file for them). Reads Qt's catalogue from QLibraryInfo's translations path; when it is not
/// installed Qt's texts stay English. Call on the GUI thread once a QApplication exists;
/// calling again switches the language.
void useQtTranslation(int languageIndex);
