#pragma once
#include "ChangeHistory.h"
#include "notebook/Notebook.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QAbstractTableModel>
#include <QItemSelection>

#include <functional>

class EInOutError;

// The entry list: the notebook's entries as a table, record k in row k,
// decoded only for showing. The notebook below (notebook::Notebook) owns the
// entries, the files and the key: each change is written to the file first
// and then to the row, and a write that fails reads the file again, so row k
// stays entry k whatever happens. The list passes the user's changes to it,
// turns what it refuses into the boxes the user sees, and keeps the history
// of its changes in this run, for undo and redo.
class TLockboxList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { WebsiteColumn, AddressColumn, UserNameColumn, PasswordColumn, RemarkColumn };
    static constexpr int ColumnCount = 5;
    static inline const QString PasswordMask = QStringLiteral("******");
    static inline const QString ReadOnlyText = notebook::Notebook::ReadOnlyText;
    // The vault at `path` could not be opened (or start-up stopped before it).
    static QString NotOpenedText(const QString &path);
    // The vault at `path` may be read but not written.
    static QString WriteProtectedText(const QString &path);
    // The vault of `bytes` bytes does not fit in memory.
    static QString TooLargeText(qint64 bytes);
    // The sealed file at `path` opened with the right key does not hold
    // whole entries.
    static QString SealedDamagedText(const QString &path);

    // The entries of `notebook`, which the notebook's session owns. Until
    // Opened() the list cannot be changed: there is no file to change.
    explicit TLockboxList(notebook::Notebook &notebook, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // What every row allows in a column: only the caption is edited in place.
    static Qt::ItemFlags ColumnFlags(int column);
    // A new caption for a row, edited in place: saved to the vault like the
    // edit command saves the whole entry.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    const TLockboxRecord &Record(int row) const { return notebook_.Record(row); }
    // The text of a cell as stored, decoded.
    QString Text(int row, int column) const;

    // The vault file is open: the list may be changed from now on, unless
    // the file may only be read, which the user is told here.
    void Opened();
    // The vault file could not be opened: tells the failure and what it
    // means once, and ends the command. The list stays read-only.
    [[noreturn]] void TellNotOpened(const EInOutError &failure);
    // Fills the list from the vault's current position on. A load that fails
    // in any way (the file, or memory for a vault too large) keeps the rows
    // read so far, which no longer line up with the file: the list turns
    // read-only for the rest of the run.
    void ShowLockbox();
    // The same, read on a worker thread behind the login window: due from
    // ReadBehind(), started by StartReading() once that window is on the
    // screen; the rows come, and a failed or partial read is told, at
    // FinishReading(), which the notebook calls before the list is first
    // shown (and which reads at once what was not started yet).
    void ReadBehind() { readDue_ = true; }
    void StartReading();
    void FinishReading();
    bool Reading() const { return notebook_.Loading(); }
    // The vault commands. Each writes the file, then the row; while the list
    // is read-only each refuses with a notice, writes nothing and ends the
    // command (CommandEnded, which the guard passes over).
    void Append(const TLockboxRecord &record);
    // Adds the entries of an import after the last row, all of them or none,
    // as one change: one undo takes them all back. The caller has caught up
    // with the file and judged the import against the rows.
    void Import(std::span<const TLockboxRecord> records);
    void Overwrite(int row, const TLockboxRecord &record);
    void Remove(int row);
    bool ReadOnly() const { return notebook_.ReadOnly(); }
    // While read-only: tells the notice, as a refused change does, and ends
    // the command.
    void RefuseWhenReadOnly();

    // Undo and redo of the changes above, one by one, newest first. A read-only list
    // has none to offer.
    const TChangeHistory &History() const { return history_; }
    const TChangeHistory::Change *NextUndo() const;
    const TChangeHistory::Change *NextRedo() const;
    // Takes the last change back: an added entry goes, an edited or renamed
    // one gets its earlier bytes back, a deleted one returns to its row.
    // Redo() does the change undone last again. Each first checks that the
    // row still holds what the change left there: if not, it refuses with
    // a notice, forgets the history, writes nothing and ends the command. A
    // file failure forgets the history too, for positions read again from
    // the file may no longer be those of the changes. Returns the row of the
    // entry changed or put back, or -1 when it went.
    int Undo();
    int Redo();
    static inline const QString UndoRefusedText = QStringLiteral(
        "记录已经和这一步之后的样子不同，无法撤销！！！为免改错记录，撤销历史已清空。");
    static inline const QString RedoRefusedText = QStringLiteral(
        "记录已经和撤销之后的样子不同，无法重做！！！为免改错记录，撤销历史已清空。");
    // What a refused change says; empty while the list may be changed.
    const QString &ReadOnlyNotice() const { return notebook_.ReadOnlyNotice(); }

    // Whether the file in the data folder is still the one this list last
    // read or wrote: the same file under the path (a sync tool or a restore
    // renames another over it), the same length and time of writing, and
    // for a sealed notebook the same header. When it is not, reads it again
    // and puts what it holds in place of the rows: the rows of entries that
    // stayed keep their identity, so the selection, an open edit dialog and
    // the history follow them. True when the rows changed. A read that fails
    // leaves the rows as they were and the list read-only, with a notice
    // that names the file, and ends the command. Every change runs it first,
    // so that no change lands in a file that has lost its name or on entries
    // the program has not seen.
    bool CatchUp();
    // A catch-up that only showed what changed outside, with no change of
    // the user's to merge, is not told.
    void ForgetOutsideChanges();
    // After a catch-up with no change of the user's: a merge the notebook
    // wrote is told, a file merely shown anew is not.
    void TellWrittenMerge();
    // Whether the file changed since it was last read or written here: a
    // few calls to the file system, no read of the entries.
    bool ChangedOnDisk() const;
    // A sync tool's conflict copy of the notebook (LockboxF.sync-conflict-…
    // and the like, `sealed` for a copy of LockboxF.sealed) merged into the
    // entries: three-way when the list holds the state both sides came from
    // (it was open while they parted: `sinceOpened`), otherwise every entry of the copy that
    // the notebook lacks is added. The merged notebook is written whole, then
    // the copy is moved aside (".merged"). Returns what to tell the user.
    // Refuses, writing nothing, when the list is read-only or the copy cannot
    // be read; a sealed copy must open with this notebook's key.
    // `sinceOpened` says the copy appeared while the notebook was open.
    // `askPassword` asks for a sealed copy's own master password; `outcome`
    // tells whether the copy was merged or left where it is.
    QString MergeCopy(const QString &path, bool sealed, bool sinceOpened,
                      const notebook::Notebook::CopyPassword &askPassword = {},
                      notebook::Notebook::CopyOutcome *outcome = nullptr);
    static QString CopyOfferText(const QStringList &paths);
    static QString CopyOtherKeyText(const QString &path);
    // What a change says once it was merged into what another program or
    // computer wrote.
    static QString MergedText(qint64 added, qint64 removed);
    static inline const QString EntryChangedText = notebook::Notebook::EntryChangedText;
    // The file could not be read again after it changed on the disk.
    static QString ReReadFailedText(const QString &path);
    // The file is no longer in the data folder.
    static QString FileGoneText(const QString &path);
    // The sealed file is now sealed under another master password.
    static QString OtherPasswordText(const QString &path);

    // The sealed form. Start-up found the notebook sealed at `path`: nothing
    // is read before the login, and nothing can be changed until then.
    void UseSealed(const QString &path);
    bool IsSealed() const { return notebook_.IsSealed(); }
    // The right password opened the sealed file: its entries are `payload`,
    // which is cleared, and every change from now on writes the whole file
    // anew under `key`. Rows that stay keep their identity.
    void OpenSealed(sealed::Key key, sealed::SecretBuffer &payload);
    // The same for what sealed::Open gave: a file put in place while the key
    // was derived is found by the next check (CatchUp), not taken for the
    // one read.
    void OpenSealed(sealed::Opened &opened);
    // The notebook locks: the entries and the key are zeroed. The rows stay,
    // empty, so that a window that refers to a row keeps it; nothing can be
    // changed until OpenSealed.
    void Wipe();
    bool IsWiped() const { return notebook_.IsWiped(); }
    // The sealed form was turned off: the entries stay, and each change from
    // now on goes to the vault file, which is open.
    void UseLegacy();
    // Whether `typed` (code page 936 bytes) is the master password of the
    // open sealed notebook: its key derived again. Slow.
    bool SealedPasswordMatches(const QByteArray &typed) const;
    // Seals the entries anew under a new master password, with a new salt
    // and the derivation cost chosen again (notebook::Session::SealingCost). Slow. The old file
    // stays until the new one is whole. Should it fail, the key kept is the one the file in place
    // is sealed under: the new one when only the folder's flush failed.
    void ResealUnder(const QByteArray &password);
    // The entries as the vault file holds them, for turning the sealed form
    // off.
    QByteArrayView Bytes() const;
    const sealed::Key &SealedKey() const { return notebook_.SealedKey(); }

    // The notebook below the list, for reading it.
    const notebook::Notebook &Notebook() const { return notebook_; }

    // Which rows show their password instead of the mask.
    void SetRevealed(std::function<bool(int row)> revealed) { revealed_ = std::move(revealed); }
    // Tells the views that the password cells of these rows (ranges of this
    // model) must be drawn anew. Only those: for a range of rows a view walks
    // every row of it, and for the whole column of 100,000 entries that took
    // longer than deleting an entry from the file.
    void PasswordsChanged(const QItemSelection &rows);

signals:
    // What undo and redo can do changed: a change, an undo or redo, the
    // history forgotten, or the list turned read-only or writable.
    void historyChanged();
    // The rows were replaced by what the file on the disk holds now.
    void rowsReplaced();
    // The rows were replaced by another version of the notebook (a re-read,
    // a merge, the login after a lock), told as one change of the layout:
    // `fromOld[k]` is where the entry of old row k stands now, or -1, and
    // `count` the number of rows now. rowsFollowing comes inside the layout
    // change, after this model's own indexes moved, for a model above it to
    // move its own; rowsFollowed once the change is over, for the rest.
    void rowsFollowing(const std::vector<qint64> &fromOld, qint64 count);
    void rowsFollowed(const std::vector<qint64> &fromOld, qint64 count);
    // The sealed file on the disk no longer opens with this notebook's key:
    // it was sealed again under another master password, which the user
    // must type before anything else is read or written.
    void passwordChangedOnDisk();

private:
    // Tells what the notebook refused, and ends the command.
    [[noreturn]] void tell(const notebook::Refusal &refusal);
    // Runs `call` on the notebook; a refusal is told and ends the command.
    template <typename F> auto told(F &&call) -> decltype(call());
    void overwrite(int row, const TLockboxRecord &record, TChangeHistory::Kind kind);
    void record(TChangeHistory::Kind kind, int row, const TLockboxRecord *before,
                const TLockboxRecord *after);
    void forgetHistory();
    void follow(const std::vector<qint64> &fromOld, qint64 count);
    // The change does not fit the rows: tells so, forgets the history and
    // ends the command.
    [[noreturn]] void refuseChange(const QString &text);
    // Tells what the catch-up of this change merged, once.
    void tellMerged();

    notebook::Notebook &notebook_;
    std::function<bool(int row)> revealed_;
    TChangeHistory history_;
    bool readDue_ = false;
};
