#pragma once
#include "store/Vault.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>

namespace transfer
{

struct ImportOptions {
    // Cut website, address and remark to their fields instead of refusing.
    bool cut = false;
    // List each row that would be added, too (for a dry run).
    bool listAdds = false;
};

// What an import of one file would do. Every row is looked at before anything
// is written.
struct ImportPlan {
    QString format;
    // Set when the file as a whole cannot be taken: empty, of no known
    // format, or quoted wrongly.
    QString refusal;
    QList<TLockboxRecord> add;
    // What happens to each row that is not simply added, by line.
    QStringList report;
    int duplicates = 0;
    int skipped = 0;
    // Entries added with at least one text cut.
    int cut = 0;
    // Rows that do not fit their fields and may not be cut.
    int unfit = 0;
    // Rows that cannot be read at all (too few fields, not UTF-8).
    int broken = 0;

    bool Refused() const { return !refusal.isEmpty() || unfit > 0 || broken > 0; }
};

// `existing` are the vault's entries before the import: a row identical in
// all five fields to one of them is a duplicate, copy for copy. A file holding
// an entry twice where the vault holds it once adds it once; identical rows
// the vault does not hold all come in.
ImportPlan PlanImport(const QByteArray &file, std::span<const TLockboxRecord> existing,
                      const ImportOptions &options);

// "added 3, duplicates 1, skipped 0, cut 1", in the locale's language.
QString Summary(const ImportPlan &plan);

} // namespace transfer
