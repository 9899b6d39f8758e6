#pragma once

#include <QMap>
#include <QString>

/// The interface texts by numeric id, filled from a translation file.
///
/// Language index 1 reads "./ZPR_translate_en.txt", every other index
/// "./ZPR_translate_cn.txt", relative to the current working directory. Each line: eight
/// hexadecimal digits of the id, one separator byte, the text (UTF-8) up to the line end.
class TranslationTable
{
public:
    /// The process-wide table; created empty (language index 0) on first call.
    static TranslationTable& instance();

    /// An empty table with language index 0. Tests make their own; the program uses
    /// `instance()`.
    TranslationTable() = default;
    TranslationTable(const TranslationTable&) = delete;
    TranslationTable& operator=(const TranslationTable&) = delete;

    /// Empties the table and fills it from the file of language `index`. A missing or
    /// unreadable file leaves the table empty. When an id occurs on several lines the last
    /// one wins; a line shorter than nine bytes stores an empty text for its id.
    void load(int index);

    /// The text of `id`; an empty text when the table lacks it (the lookup then stores an
    /// empty entry for the id, as the map's index operator does).
    QString text(int id);

    /// The language index given to the last `load`; 0 before any load.
    int languageIndex() const { return m_languageIndex; }

    /// Whether the last `load` could read its file.
    bool isLoaded() const { return m_loaded; }

    /// The file that `load(index)` reads, relative to the working directory.
    static QString fileName(int index);

    /// Number of entries held (ids looked up but missing count once looked up).
    int size() const { return m_texts.size(); }

private:
    QMap<int, QString> m_texts;
    int m_languageIndex = 0;
    bool m_loaded = false;
};
