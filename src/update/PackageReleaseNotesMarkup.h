#pragma once

#include <QString>
#include <QtGlobal>

// The markup of release notes, rewritten so that what Qt's rich text reader builds of it is known
// before the reader sees it. Qt builds every table as a full grid, rows times columns, and lays
// out every place of it: one cell of colspan 100,000 in each of 50 rows is 5 M places, 13 s and
// hundreds of MB from 2 KB of notes. The rewriter reads the markup as Qt's reader does (tags,
// attributes, entities, the rows and cells it puts in tables of its own) and writes it again in
// a plain form: tag and attribute names in lower case, every value in double quotes, a span as
// the number Qt would read, and every element that it ends, by its own end tag or otherwise,
// closed by an explicit end tag. Qt reads that form as the rewriter did, so the places counted
// are the ones Qt builds. Comments, declarations and tags with names that are no plain names are
// left out; the text between tags stays as it is.
//
// Qt gives a table as many columns as its widest row has: the column spans of the row's cells
// and of the cells above whose row spans reach down into it. The count is, for each table, its
// rows times that width (at most: a span that reaches down is counted across the whole row).
//
// Only Qt Core.
class PackageReleaseNotesMarkup
{
public:
    enum Tables {
        KeepTables,
        // Every table, row and cell an ordinary line break: the text of the cells, each on a
        // line of its own, and nothing of the grid.
        TablesAsLines
    };

    // The markup rewritten; places: the places of the tables in it.
    static QString rewrite(const QString& markup, Tables tables, qint64* places);
};
